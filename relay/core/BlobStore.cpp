/*
 * Keeps content-addressed blobs on disk under paths built only from validated ids. The constructor
 * deletes leftover temporary files from unfinished uploads. beginUpload creates owner-only folders
 * and an exclusively created temporary file, then returns an Upload. Its write, then commit,
 * fsyncs the data, hard-links the file to the target name, removes the temporary name and syncs
 * the folder. An Upload destroyed before commit deletes its temporary file.
 */
#include "BlobStore.h"

#include "Validation.h"

#include <openssl/rand.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace narvelo::relay {

namespace {

[[noreturn]] void throwErrno(const std::string& what)
{
    // Reads errno when it throws, so it must be called right after the failing call, before
    // anything else can change errno.
    throw std::system_error(errno, std::generic_category(), what);
}

// fsync on a directory makes new names in it durable, not just the file data.
void syncFolder(const std::filesystem::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throwErrno("open " + folder.string());
    const int rc = ::fsync(fd);
    // close can overwrite errno, so the fsync error is saved and restored before throwing.
    const int savedErrno = errno;
    ::close(fd);
    if (rc != 0) {
        errno = savedErrno;
        throwErrno("fsync " + folder.string());
    }
}

// Creates the folder (owner only) if needed; a new entry is made durable in its parent.
void ensureFolder(const std::filesystem::path& folder)
{
    // EEXIST is accepted, so a folder made by another upload or process is fine. The parent is
    // synced only when this call created the folder.
    if (::mkdir(folder.c_str(), 0700) == 0)
        syncFolder(folder.parent_path());
    else if (errno != EEXIST)
        throwErrno("mkdir " + folder.string());
}

std::string randomSuffix()
{
    // 12 random bytes give 24 hex digits, the exact length isTemporaryName requires.
    unsigned char bytes[12];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        throw std::runtime_error("no random bytes for a temporary name");
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char byte : bytes) {
        out += hex[byte >> 4];
        out += hex[byte & 0x0F];
    }
    return out;
}

constexpr std::string_view kTemporaryPrefix = ".tmp-";

bool isTemporaryName(const std::string& name)
{
    // For example, ".tmp-" plus 24 lower-case hex digits, 29 characters in all. Anything else in a
    // prefix folder is left alone.
    return name.size() == kTemporaryPrefix.size() + 24 && name.starts_with(kTemporaryPrefix)
        && validation::isLowerHex(std::string_view(name).substr(kTemporaryPrefix.size()), 24);
}

// Uploads cut off by a crash or a kill leave their temporary files; nothing else would
// ever remove them. Only names this class writes, at the depth where it writes them, and
// only those last written before `writtenBefore` (if given).
void removeTemporaryFiles(const std::filesystem::path& root,
                          std::optional<std::filesystem::file_time_type> writtenBefore)
{
    namespace fs = std::filesystem;
    // The non-throwing overloads are used: a folder that cannot be listed yields no entries, and a
    // file whose type or time cannot be read is skipped.
    std::error_code ec;
    std::size_t removed = 0;
    for (const fs::directory_entry& user : fs::directory_iterator(root, ec)) {
        if (!user.is_directory(ec) || !validation::isUserId(user.path().filename().string()))
            continue;
        for (const fs::directory_entry& prefix : fs::directory_iterator(user.path(), ec)) {
            if (!prefix.is_directory(ec))
                continue;
            for (const fs::directory_entry& file : fs::directory_iterator(prefix.path(), ec)) {
                if (!isTemporaryName(file.path().filename().string()) || !file.is_regular_file(ec))
                    continue;
                if (writtenBefore) {
                    const fs::file_time_type written = file.last_write_time(ec);
                    if (ec || written >= *writtenBefore)
                        continue;
                }
                // A failed unlink is ignored and not counted.
                if (::unlink(file.path().c_str()) == 0)
                    ++removed;
            }
        }
    }
    if (removed > 0)
        std::fprintf(stderr, "[relay] removed %zu unfinished upload(s)\n", removed);
}

}  // namespace

BlobStore::BlobStore(std::filesystem::path root, Sharing sharing)
    : m_root(std::move(root))
{
    std::filesystem::create_directories(m_root);
    std::optional<std::filesystem::file_time_type> writtenBefore;
    if (sharing == Sharing::SharedFolder)
        writtenBefore = std::filesystem::file_time_type::clock::now() - abandonedAfter;
    removeTemporaryFiles(m_root, writtenBefore);
}

std::filesystem::path BlobStore::pathOf(std::string_view userId, std::string_view attId) const
{
    // The ids come from request headers and paths: only the exact forms may become a path.
    if (!validation::isUserId(userId) || !validation::isAttachmentId(attId))
        throw std::invalid_argument("not a blob address");
    // For example, an attachment id starting "ab" maps to <root>/<user id>/ab/<attachment id>.
    return m_root / std::string(userId) / std::string(attId.substr(0, 2)) / std::string(attId);
}

std::optional<std::uint64_t> BlobStore::size(std::string_view userId, std::string_view attId) const
{
    struct stat info {};
    // pathOf throws for malformed ids instead of returning nothing. Anything that is not a regular
    // file reads as no blob.
    if (::stat(pathOf(userId, attId).c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

BlobStore::Upload BlobStore::beginUpload(std::string_view userId, std::string_view attId)
{
    std::filesystem::path target = pathOf(userId, attId);
    // The user folder must exist before the two-digit prefix folder inside it, hence this order.
    ensureFolder(target.parent_path().parent_path());
    ensureFolder(target.parent_path());
    for (;;) {
        std::filesystem::path temporary = target.parent_path() / (std::string(kTemporaryPrefix) + randomSuffix());
        // O_EXCL never opens an existing file, so a name collision only retries with a new suffix;
        // any other error throws.
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            return Upload(fd, std::move(temporary), std::move(target));
        if (errno != EEXIST)
            throwErrno("create " + temporary.string());
    }
}

BlobStore::Upload::Upload(int fd, std::filesystem::path temporary, std::filesystem::path target)
    : m_fd(fd)
    , m_temporary(std::move(temporary))
    , m_target(std::move(target))
{
}

// The source's descriptor is set to -1, so its destructor and discard do nothing.
BlobStore::Upload::Upload(Upload&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_temporary(std::move(other.m_temporary))
    , m_target(std::move(other.m_target))
    , m_written(other.m_written)
{
}

BlobStore::Upload::~Upload()
{
    discard();
}

// A descriptor of -1 makes this a no-op, so calling it from commit and then from the destructor is
// harmless.
void BlobStore::Upload::discard() noexcept
{
    if (m_fd < 0)
        return;
    ::close(m_fd);
    m_fd = -1;
    ::unlink(m_temporary.c_str());
}

void BlobStore::Upload::write(const void* data, std::size_t size)
{
    if (m_fd < 0)
        throw std::logic_error("write after commit");
    const auto* bytes = static_cast<const char*>(data);
    // Loops over partial writes and retries on EINTR. m_written counts only bytes actually
    // written, including those before a throw.
    while (size > 0) {
        const ssize_t n = ::write(m_fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwErrno("write " + m_temporary.string());
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
        m_written += static_cast<std::uint64_t>(n);
    }
}

BlobStore::Upload::Result BlobStore::Upload::commit()
{
    if (m_fd < 0)
        throw std::logic_error("commit twice");
    // The data is synced before it gets its final name, so the target never names unsynced bytes.
    if (::fsync(m_fd) != 0)
        throwErrno("fsync " + m_temporary.string());
    // link() refuses to replace an existing name, unlike rename(): a concurrent upload of
    // the same id that finished first keeps its copy.
    Result result = Result::Stored;
    if (::link(m_temporary.c_str(), m_target.c_str()) != 0) {
        if (errno != EEXIST)
            throwErrno("link " + m_target.string());
        result = Result::AlreadyPresent;
    }
    // Removing the temporary name leaves the data under the target link. The descriptor becomes
    // -1, so later write or commit calls throw.
    discard();
    // Makes the new link durable. On AlreadyPresent it syncs the folder without adding a name.
    syncFolder(m_target.parent_path());
    return result;
}

}  // namespace narvelo::relay
