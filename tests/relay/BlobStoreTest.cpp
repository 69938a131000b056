/*
 * Checks BlobStore on a temporary folder. Bytes go into a BlobStore::Upload that becomes visible
 * under pathOf only when commit succeeds; an upload dropped without commit leaves nothing behind,
 * and of two commits under one id the first wins. Constructing a store over an existing folder
 * removes ".tmp-" leftovers of an earlier run, and in SharedFolder mode only those untouched for
 * longer than abandonedAfter. pathOf and beginUpload throw invalid_argument for anything but an
 * exact user id and a lowercase hex blob id.
 */
#include "TestSupport.h"

#include "core/BlobStore.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace narvelo::relay::test {
namespace {

class BlobStoreTest : public ::testing::Test {
protected:
    // Reads the whole file in binary mode, so the bytes are compared exactly as stored.
    std::string contentOf(const std::filesystem::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Counts regular files only, walking every subfolder, so empty folders left by the store do
    // not count but any stray temporary file does.
    std::size_t entriesUnder(const std::filesystem::path& folder)
    {
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
            count += entry.is_regular_file() ? 1 : 0;
        return count;
    }

    // Declared before store, so the folder exists when store is built from it and is removed only
    // after store is destroyed.
    TempDir dir;
    BlobStore store{dir / "blobs"};
    const std::string user = makeCredentials("alice").userId;
    // 32 lowercase hex characters; the same id in upper case is refused in
    // OnlyExactIdsBecomePaths.
    const std::string id = "00112233445566778899aabbccddeeff";
};

TEST_F(BlobStoreTest, CommittedUploadIsStoredOwnerOnly)
{
    // size is empty for an id that has not been committed.
    EXPECT_FALSE(store.size(user, id));
    BlobStore::Upload upload = store.beginUpload(user, id);
    upload.write("sealed ", 7);
    upload.write("bytes", 5);
    EXPECT_FALSE(store.size(user, id)) << "not visible before commit";
    EXPECT_EQ(upload.commit(), BlobStore::Upload::Result::Stored);

    // The two writes append: 7 bytes plus 5 bytes gives 12.
    EXPECT_EQ(store.size(user, id), 12u);
    const std::filesystem::path path = store.pathOf(user, id);
    EXPECT_EQ(path, dir / "blobs" / user / "00" / id);
    EXPECT_EQ(contentOf(path), "sealed bytes");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // Owner-only permissions: 0600 on the file and 0700 on its folder.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(path.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(entriesUnder(dir / "blobs"), 1u) << "no temporary file left";
}

TEST_F(BlobStoreTest, UploadNotCommittedLeavesNothing)
{
    {
        BlobStore::Upload upload = store.beginUpload(user, id);
        upload.write("half", 4);
        // The moved-to upload owns the temporary file from here on, so writes continue through it
        // and its destruction without commit removes the file.
        BlobStore::Upload moved = std::move(upload);  // ownership of the temporary file moves along
        moved.write(" of it", 6);
    }
    EXPECT_FALSE(store.size(user, id));
    // Zero regular files: the temporary file is gone, whatever folders remain.
    EXPECT_EQ(entriesUnder(dir / "blobs"), 0u);
}

TEST_F(BlobStoreTest, FirstCopyUnderAnIdIsKept)
{
    BlobStore::Upload first = store.beginUpload(user, id);
    // Both uploads are opened before either commits, so both write to their own temporary files at
    // the same time.
    BlobStore::Upload second = store.beginUpload(user, id);  // two devices upload at once
    first.write("first", 5);
    second.write("second", 6);
    EXPECT_EQ(first.commit(), BlobStore::Upload::Result::Stored);
    // The later commit reports AlreadyPresent and its bytes are discarded; the stored file keeps
    // the first content.
    EXPECT_EQ(second.commit(), BlobStore::Upload::Result::AlreadyPresent);
    EXPECT_EQ(contentOf(store.pathOf(user, id)), "first");
    EXPECT_EQ(entriesUnder(dir / "blobs"), 1u);
}

// A relay killed during uploads leaves their temporary files behind; the next start
// removes them and nothing else.
TEST_F(BlobStoreTest, TemporaryFilesOfAnEarlierRunAreRemovedAtStart)
{
    {
        BlobStore::Upload kept = store.beginUpload(user, id);
        kept.write("kept", 4);
        ASSERT_EQ(kept.commit(), BlobStore::Upload::Result::Stored);
    }
    const std::filesystem::path folder = store.pathOf(user, id).parent_path();
    // A folder the store never wrote to, to show that cleanup walks every subfolder under the
    // root.
    const std::filesystem::path otherFolder = dir / "blobs" / user / "ff";
    std::filesystem::create_directories(otherFolder);
    const std::filesystem::path leftovers[] = {folder / ".tmp-0123456789abcdef01234567",
                                               otherFolder / ".tmp-fedcba9876543210fedcba98"};
    for (const auto& file : leftovers)
        std::ofstream(file) << std::string(1000, 'x');
    // Names the relay never writes are not its to remove.
    const std::filesystem::path foreign = folder / "notes.txt";
    std::ofstream(foreign) << "mine";

    // The cleanup runs in the constructor; nothing else is called before the checks below.
    BlobStore restarted(dir / "blobs");
    for (const auto& file : leftovers)
        EXPECT_FALSE(std::filesystem::exists(file)) << file;
    EXPECT_TRUE(std::filesystem::exists(foreign));
    // The committed blob survives the cleanup untouched.
    EXPECT_EQ(restarted.size(user, id), 4u);
    EXPECT_EQ(contentOf(restarted.pathOf(user, id)), "kept");
}

// Instances sharing the folder over one database: another one may be writing an upload
// right now, so only files nobody has written to for long are taken as left over.
TEST_F(BlobStoreTest, ASharedFolderLosesOnlyTemporaryFilesLongUntouched)
{
    const std::filesystem::path folder = dir / "blobs" / user / "00";
    std::filesystem::create_directories(folder);
    const std::filesystem::path live = folder / ".tmp-0123456789abcdef01234567";
    const std::filesystem::path abandoned = folder / ".tmp-fedcba9876543210fedcba98";
    std::ofstream(live) << "being written";
    std::ofstream(abandoned) << "cut off";
    // Backdates the file to one minute past abandonedAfter, so only this file is old enough to
    // count as abandoned.
    std::filesystem::last_write_time(
        abandoned, std::filesystem::file_time_type::clock::now() - BlobStore::abandonedAfter - std::chrono::minutes(1));

    // SharedFolder mode keeps the live file, whose write time is fresh, and removes only the
    // backdated one.
    BlobStore second(dir / "blobs", BlobStore::Sharing::SharedFolder);
    EXPECT_TRUE(std::filesystem::exists(live));
    EXPECT_FALSE(std::filesystem::exists(abandoned));
}

TEST_F(BlobStoreTest, OnlyExactIdsBecomePaths)
{
    // Each pair has a bad user or blob id: "..", a path climbing out of the root, upper-case hex,
    // a trailing slash, the user's first 63 characters followed by "/", an empty user and an empty
    // id.
    const std::pair<std::string, std::string> refused[] = {
        {"..", id},
        {user, "../../../../etc/passwd"},
        {user, "00112233445566778899AABBCCDDEEFF"},
        {user, id + "/"},
        {user.substr(0, 63) + "/", id},
        {"", id},
        {user, ""},
    };
    for (const auto& [u, a] : refused) {
        SCOPED_TRACE(u + " " + a);
        EXPECT_THROW(store.pathOf(u, a), std::invalid_argument);
        EXPECT_THROW(store.beginUpload(u, a), std::invalid_argument);
    }
    // None of the refused calls created a file.
    EXPECT_EQ(entriesUnder(dir / "blobs"), 0u);
}

}  // namespace
}  // namespace narvelo::relay::test
