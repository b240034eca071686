#pragma once

#include <string>
#include <vector>

// Files a tool writes, made under temporary names beside the ones they
// replace and put in place together only once every one is complete: a
// refusal or a failure at any point leaves every existing file as it was.
class NewFiles
{
public:
    NewFiles() = default;
    ~NewFiles();
    NewFiles(const NewFiles&) = delete;
    NewFiles& operator=(const NewFiles&) = delete;

    // An empty temporary file in output's folder, with the permissions of
    // the file it replaces (or the usual ones); "" when it cannot be made,
    // with the reason in `problem`.
    std::string add(const std::string& output, std::string& problem);

    // Puts every temporary file in place of its output. When one cannot be,
    // those already in place are put back as they were and false comes back
    // with the reason in `problem`.
    bool commit(std::string& problem);

private:
    struct File
    {
        std::string output;
        std::string temporary;
        std::string backup; // the replaced file while the others go in
        bool existed = false;
        bool placed = false;
    };
    void restore();

    std::vector<File> m_files;
};

// Why a file operation failed, in words for the keeper (errno).
std::string failureReason(int error);

// Whether two paths name the same file, by the file itself when both exist
// (links, "." and ".." included) and by the path otherwise.
bool sameFile(const std::string& a, const std::string& b);
