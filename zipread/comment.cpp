#include "zipread/comment.h"

#include "platform/platform.h"
#include "zipread/archive.h"
#include "zipread/directory_end.h"

namespace zipread {

namespace {

// The comment of the end record in file, which is open for reading.
std::string CommentOf(platform::FileRec& file)
{
    std::string comment;
    int64_t fileSize = platform::FileSizeOf(file);
    DirectoryEnd end;
    if (fileSize > 0 && fileSize <= LargestPosition && FindDirectoryEnd(file, fileSize, end) == EndSearch::Found &&
        end.CommentLength > 0) {
        comment.resize(static_cast<size_t>(end.CommentLength));
        if (!ReadAt(file, end.CommentPos, reinterpret_cast<uint8_t*>(&comment[0]),
                    static_cast<int32_t>(end.CommentLength)))
            comment.clear();
    }
    platform::CloseFile(file);
    platform::IoResult();
    return comment;
}

}  // namespace

std::string ReadArchiveComment(const char* path)
{
    platform::FileRec file;
    platform::AssignFile(file, path);
    platform::OpenForReading(file);
    if (platform::IoResult() != 0) return std::string();
    return CommentOf(file);
}

// Here rather than with the listing: only the tools show comments.
std::string Archive::Comment() const
{
    if (!held_) return std::string();
    platform::FileRec file;
    platform::OpenOnHeld(file, *held_);
    if (platform::IoResult() != 0) return std::string();
    return CommentOf(file);
}

}  // namespace zipread
