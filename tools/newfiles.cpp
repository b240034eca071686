/*
 * Stages a set of output files under temporary names beside their targets and swaps them in as a
 * group. add makes each temporary file with the target's permissions for the caller to write.
 * commit then, in add order, keeps each existing target under a backup name and renames the
 * temporary file over it; on a failure restore puts back what was placed or moved. The destructor
 * removes temporaries never placed, so an object dropped without commit leaves every target
 * untouched.
 */
#include "newfiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A name beside `path` that no file has, made as an empty file.
int uniqueFile(const std::string& path, const char* kind, std::string& name)
{
    // mkstemp fills in the six X's and creates the file exclusively: out.txt gets
    // out.txt.part-Ab12Cd in the same folder, so the later rename stays on one file system.
    std::string pattern = path + kind + "XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd >= 0)
        name = pattern;
    return fd;
}

mode_t usualMode()
{
    // The umask can only be read by setting it, so it is set to 0 and put back at once; with a
    // mask of 022 the result is 0644.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

} // namespace

std::string failureReason(int error)
{
    switch (error) {
    case ENOENT:
        return "文件或文件夹不存在";
    case ENOTDIR:
        return "路径中有一段不是文件夹";
    case EACCES:
    case EPERM:
        return "没有权限";
    case EISDIR:
        return "是文件夹";
    case ENOSPC:
    case EDQUOT:
        return "磁盘已满";
    case EROFS:
        return "磁盘是只读的";
    default:
        return std::strerror(error);
    }
}

bool sameFile(const std::string& a, const std::string& b)
{
    std::error_code error;
    // When both exist, the files themselves are compared; otherwise each path is made absolute and
    // normalised as far as it exists, and the paths are compared.
    if (fs::exists(a, error) && fs::exists(b, error))
        return fs::equivalent(a, b, error);
    const fs::path x = fs::weakly_canonical(fs::absolute(a, error), error);
    const fs::path y = fs::weakly_canonical(fs::absolute(b, error), error);
    return x == y;
}

NewFiles::~NewFiles()
{
    for (const File& f : m_files) {
        if (!f.placed)
            unlink(f.temporary.c_str());
    }
}

std::string NewFiles::add(const std::string& output, std::string& problem)
{
    File file;
    file.output = output;
    const int fd = uniqueFile(output, ".part-", file.temporary);
    if (fd < 0) {
        // Making a new name in it failed: the folder is what is missing.
        problem = "无法写入 " + output + "：" +
                  (errno == ENOENT ? std::string("文件夹不存在") : failureReason(errno));
        return {};
    }
    // The new file is read by whoever read the old one.
    struct stat old;
    // mkstemp makes the file 0600; an existing regular output's permission bits are copied,
    // otherwise 0666 less the umask.
    fchmod(fd, stat(output.c_str(), &old) == 0 && S_ISREG(old.st_mode) ? old.st_mode & 07777
                                                                       : usualMode());
    close(fd);
    m_files.push_back(file);
    return m_files.back().temporary;
}

bool NewFiles::commit(std::string& problem)
{
    for (File& f : m_files) {
        struct stat st;
        // lstat, so a symbolic link at output counts as existing and is itself what gets kept.
        f.existed = lstat(f.output.c_str(), &st) == 0;
        if (f.existed && !S_ISDIR(st.st_mode)) {
            // A second name for the old file, so that it can come back; where
            // the disk has no such names, the file itself moves aside.
            int fd = uniqueFile(f.output, ".old-", f.backup);
            if (fd >= 0) {
                close(fd);
                unlink(f.backup.c_str());
                if (link(f.output.c_str(), f.backup.c_str()) != 0 &&
                    std::rename(f.output.c_str(), f.backup.c_str()) != 0)
                    f.backup.clear();
            }
            if (f.backup.empty()) {
                problem = "无法替换 " + f.output + "：" + failureReason(errno);
                restore();
                return false;
            }
        }
        // rename replaces the output in one step; a folder at output makes it fail.
        if (std::rename(f.temporary.c_str(), f.output.c_str()) != 0) {
            problem = "无法写入 " + f.output + "：" + failureReason(errno);
            restore();
            return false;
        }
        f.placed = true;
    }
    // The backups are dropped only after every file is in place.
    for (File& f : m_files) {
        if (!f.backup.empty())
            unlink(f.backup.c_str());
        f.backup.clear();
    }
    return true;
}

void NewFiles::restore()
{
    for (File& f : m_files) {
        if (f.placed) {
            // A placed file goes back to its backup, or is removed if there was none. A file moved
            // aside is gone from output and is moved back; a hard-linked backup is only a second
            // name and is removed.
            if (f.existed)
                std::rename(f.backup.c_str(), f.output.c_str());
            else
                unlink(f.output.c_str());
            f.placed = false;
            f.temporary.clear();
        } else if (!f.backup.empty() && access(f.output.c_str(), F_OK) != 0) {
            std::rename(f.backup.c_str(), f.output.c_str()); // moved aside, not replaced
        } else if (!f.backup.empty()) {
            unlink(f.backup.c_str());
        }
        f.backup.clear();
    }
}
