#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace narvelo::relay {

// Sealed attachment blobs on disk, at <root>/<user id>/<first two digits of the id>/<id>.
// Blobs are content-addressed and immutable: the first copy stored under an id is kept.
// An upload goes to a temporary sibling first and only appears under its id once all of
// it has been written and synced, so an interrupted upload is never seen as stored.
//
// Both ids must be lower-case hex (64 and 32 digits); anything else is refused before a
// path is formed. Failures of the file system are thrown as std::system_error.
class BlobStore {
public:
    // Who else writes into the folder: no other process, or other relay instances that
    // mount it too (over one shared database).
    enum class Sharing { OneProcess, SharedFolder };
    // A temporary file untouched for this long belongs to no live upload: a live one gets
    // a piece at least every request timeout.
    static constexpr std::chrono::hours abandonedAfter{1};

    // Creates the folder, and removes the temporary files of uploads that an earlier run
    // never finished: all of them when one process serves the folder, and only those
    // untouched for `abandonedAfter` when other instances may be writing the others.
    explicit BlobStore(std::filesystem::path root, Sharing sharing = Sharing::OneProcess);

    std::filesystem::path pathOf(std::string_view userId, std::string_view attId) const;
    // The stored blob's size, or nothing when no blob is stored under the id.
    std::optional<std::uint64_t> size(std::string_view userId, std::string_view attId) const;

    class Upload {
    public:
        enum class Result { Stored, AlreadyPresent };

        Upload(Upload&& other) noexcept;
        Upload& operator=(Upload&&) = delete;
        Upload(const Upload&) = delete;
        // Removes the temporary file unless the upload was committed.
        ~Upload();

        void write(const void* data, std::size_t size);
        std::uint64_t written() const { return m_written; }
        // Syncs the data and puts the blob in place; a blob that appeared under the id in
        // the meantime is kept and this copy discarded.
        Result commit();

    private:
        friend class BlobStore;
        Upload(int fd, std::filesystem::path temporary, std::filesystem::path target);
        void discard() noexcept;

        int m_fd = -1;
        std::filesystem::path m_temporary;
        std::filesystem::path m_target;
        std::uint64_t m_written = 0;
    };

    Upload beginUpload(std::string_view userId, std::string_view attId);

    const std::filesystem::path& root() const { return m_root; }

private:
    std::filesystem::path m_root;
};

}  // namespace narvelo::relay
