/*
 * Builds a two-level menu catalogue from a folder tree. scanFolder settles the root and the
 * program folder, then a Scanner walks the tree depth-first: top, then firstLevel for each top
 * folder, then secondLevel recursively below it. Each folder is listed, its names are checked by
 * storable, and menus and entries are appended to the FolderCatalogue the Scanner holds by
 * reference, with problems collected in the same object. enter keeps a stack of real folders being
 * read and a set of real folders already read, so loops and repeats are noted rather than
 * followed. summarise must run after top, because it reads the counts, reasons and lists the walk
 * filled.
 */
#include "folderscan.h"

#include "messagetext.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

namespace fs = std::filesystem;

using tooltext::characters;

namespace {

// Limits in characters as counted by tooltext::characters: nameSize applies to menu and document
// names, pathSize to the stored document path.
constexpr int nameSize = 50;
constexpr int pathSize = 100;

// Hands the bytes to isValidUtf8 through a read-only in-memory stream. If that stream cannot be
// opened the name passes, and empty text counts as valid without being read.
bool validUtf8(const std::string& text)
{
    std::FILE* file = fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
    if (!file)
        return true;
    const bool valid = text.empty() || isValidUtf8(file);
    std::fclose(file);
    return valid;
}

// Folder contents in a fixed order: files first, then folders, each by name.
struct Listing
{
    std::vector<fs::path> files;
    std::vector<fs::path> folders;
    // Holds names starting with '.' and anything that is neither a folder nor a regular file;
    // unlike the other two it is not sorted, so skipped items are reported in directory order.
    std::vector<fs::path> hidden;
};

// The dot test comes first, so a hidden folder is never walked. A read error ends the loop and
// adds one problem naming the folder, while whatever was listed before the error is kept.
Listing list(const fs::path& folder, std::vector<std::string>& problems)
{
    Listing listing;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const fs::path& p = it->path();
        if (p.filename().string().front() == '.') {
            listing.hidden.push_back(p);
        } else if (fs::is_directory(p, error)) {
            listing.folders.push_back(p);
        } else if (fs::is_regular_file(p, error)) {
            listing.files.push_back(p);
        } else {
            listing.hidden.push_back(p); // sockets, broken links and the like
        }
    }
    if (error)
        problems.push_back("无法读取文件夹 " + folder.string() + "：" + error.message());
    // Directory iteration order is unspecified, so sorting by path is what makes the menus and
    // entries come out in the same order on every run.
    std::sort(listing.files.begin(), listing.files.end());
    std::sort(listing.folders.begin(), listing.folders.end());
    return listing;
}

class Scanner
{
public:
    Scanner(const fs::path& root, const fs::path& program, FolderCatalogue& out)
        : m_root(root), m_program(program), m_out(out)
    {
    }

    // The root's real path goes on the reading stack and into the read set before anything else,
    // so a link back to the root counts as a loop. Loose files in the root go under a first-level
    // and a second-level menu that are both named after the root folder.
    void top()
    {
        std::error_code error;
        m_realRoot = fs::canonical(m_root, error);
        m_reading.push_back(m_realRoot);
        m_read.insert(m_realRoot);
        const Listing listing = list(m_root, m_out.problems);
        skip(listing);
        const std::string name = m_root.filename().string();
        addFiles(listing.files, name, name, "散放在顶层文件夹中的文件");
        for (const fs::path& folder : listing.folders)
            firstLevel(folder);
    }

    // Folders without a file anywhere below make no menu.
    void noteEmpty(const fs::path& folder, std::size_t entriesBefore)
    {
        // Compares entry counts before and after the folder's walk, so a folder whose files were
        // all refused by storable also counts as empty.
        if (m_out.entries.size() == entriesBefore)
            m_empty.push_back(relative(folder));
    }

private:
    // The folder's name is its first-level menu, and its loose files go to a second-level menu of
    // the same name. The reading stack is popped only when enter pushed onto it.
    void firstLevel(const fs::path& folder)
    {
        if (!enter(folder))
            return;
        const std::size_t before = m_out.entries.size();
        const std::string sheng = folder.filename().string();
        const Listing listing = list(folder, m_out.problems);
        skip(listing);
        addFiles(listing.files, sheng, sheng, "散放在一级文件夹中的文件");
        for (const fs::path& sub : listing.folders)
            secondLevel(sheng, sub, sub.filename().string());
        noteEmpty(folder, before);
        m_reading.pop_back();
    }

    // diqu grows by " / " and a folder name at each level. Under a first-level folder, B gives "B"
    // and its subfolder C gives "B / C"; that differs from "C", so C's files carry the
    // deeper-folder reason.
    void secondLevel(const std::string& sheng, const fs::path& folder, const std::string& diqu)
    {
        if (!enter(folder))
            return;
        const Listing listing = list(folder, m_out.problems);
        skip(listing);
        const bool deeper = diqu != folder.filename().string();
        addFiles(listing.files, sheng, diqu, deeper ? "来自更深的文件夹" : "");
        for (const fs::path& sub : listing.folders)
            secondLevel(sheng, sub, diqu + " / " + sub.filename().string());
        m_reading.pop_back();
    }

    // Whether to read a folder, judged by the real folder a link leads to:
    // a link back to a folder being read would be followed for ever (two of
    // them double the walk at every turn), and a folder read twice would
    // give each of its documents twice.
    bool enter(const fs::path& folder)
    {
        // The checks run in order: loop, then a link into the tree, then a repeat. Only the third
        // inserts into m_read, so a link into the tree is skipped even when its target has not
        // been read yet, because that folder is read under its own place.
        std::error_code error;
        const fs::path real = fs::canonical(folder, error);
        // canonical fails for a folder it cannot resolve; the folder is entered anyway so that
        // list reports the actual read error.
        if (error)
            return true; // the listing says what is wrong with it
        std::string skipped;
        if (std::find(m_reading.begin(), m_reading.end(), real) != m_reading.end())
            skipped = "文件夹链接成环：" + relative(folder) + " → " + shownReal(real);
        else if (fs::is_symlink(folder, error) && isInside(real))
            skipped = "文件夹链接指向文档文件夹中的 " + shownReal(real) + "，不重复读取：" +
                      relative(folder);
        else if (!m_read.insert(real).second)
            skipped = "文件夹已经读过，不重复读取：" + relative(folder) + " → " + shownReal(real);
        if (!skipped.empty()) {
            m_links.push_back(skipped);
            return false;
        }
        m_reading.push_back(real);
        return true;
    }

    bool isInside(const fs::path& real) const
    {
        // lexically_relative gives an empty path when no relative path can be formed, and one
        // starting with ".." when real lies outside the root. The root itself gives ".", which
        // counts as inside.
        const fs::path rel = real.lexically_relative(m_realRoot);
        return !rel.empty() && *rel.begin() != "..";
    }

    // A real folder by its place among the documents where it has one.
    std::string shownReal(const fs::path& real) const
    {
        if (!isInside(real))
            return tooltext::shown(real.string());
        const fs::path rel = real.lexically_relative(m_realRoot);
        // The root itself is shown by its folder name, the same way relative shows it.
        return rel == "." ? relative(m_root) : tooltext::shown(rel.string());
    }

    void skip(const Listing& listing)
    {
        for (const fs::path& p : listing.hidden)
            m_skipped.push_back(relative(p));
    }

    // A place among the documents for a message, control characters
    // written out.
    std::string relative(const fs::path& p) const
    {
        const fs::path rel = p.lexically_relative(m_root);
        // Paths are taken relative to m_root as listed, not to its real location; the root itself
        // maps to its own folder name.
        return tooltext::shown(rel == "." ? m_root.filename().string() : rel.string());
    }

    // Checks a name for its column; false (with the reason listed) when it
    // cannot be stored as it is.
    bool storable(const std::string& name, const std::string& what, const fs::path& where)
    {
        // Invalid UTF-8 returns at once, because the checks after it count characters. A control
        // character and excess length are both reported when both occur.
        const std::string place = relative(where);
        if (!validUtf8(name)) {
            m_out.problems.push_back(what + "名称不是 UTF-8 文字：" + place);
            return false;
        }
        bool ok = true;
        if (tooltext::hasControlCharacter(name)) {
            // A line break or tab would break the menus and every list
            // that shows the name.
            m_out.problems.push_back(what + "名称含有控制字符（换行、制表符等）：" + place);
            ok = false;
        }
        if (characters(name) > nameSize) {
            m_out.problems.push_back(what + "名称超过 " + std::to_string(nameSize) +
                                     " 个字符（有 " + std::to_string(characters(name)) + " 个）：" +
                                     place);
            ok = false;
        }
        return ok;
    }

    void addFiles(const std::vector<fs::path>& files, const std::string& sheng,
                  const std::string& diqu, const std::string& why)
    {
        if (files.empty())
            return;
        // Every file in one listing shares a parent folder, so the first file stands for the
        // folder in messages.
        const fs::path folder = files.front().parent_path();
        if (!m_firstLevels.count(sheng)) {
            // A refused first-level name drops this whole batch of files. It is checked again on
            // the next batch, since it was never added to m_firstLevels.
            if (!storable(sheng, "一级菜单", folder))
                return;
            m_firstLevels.insert(sheng);
            m_out.firstLevel.push_back(sheng);
        }
        const auto known = m_secondLevels.find(diqu);
        if (known == m_secondLevels.end()) {
            if (!storable(diqu, "二级菜单", folder))
                return;
            // Keeps the parent and the place of the first folder with this name, for the clash
            // message below.
            m_secondLevels[diqu] = {sheng, relative(folder)};
            m_out.secondLevel.push_back({diqu, sheng});
            m_order.push_back(diqu);
        } else if (known->second.first != sheng) {
            // Entries hang on second-level names alone: the same name under
            // two first-level menus would show each one's documents in both.
            m_out.problems.push_back("二级菜单 \"" + diqu + "\" 在【" + known->second.first +
                                     "】和【" + sheng + "】下各有一个：" + known->second.second +
                                     "，" + relative(folder));
            // Its files are still checked, so that one run lists everything.
        }
        // A later folder with the same second-level name replaces the reason, so the summary shows
        // the last one.
        if (!why.empty())
            m_reasons[diqu] = why + " " + relative(folder);
        for (const fs::path& file : files) {
            // The document name is the stem, so "a.doc" and "a.pdf" in one tree both give "a", and
            // the second is refused below.
            const std::string name = file.stem().string();
            if (!storable(name, "文档", file))
                continue;
            // scanFolder ensured the root lies inside the program folder, and listed paths stay
            // under the root lexically, so this path does not climb out. For program /p and file
            // /p/docs/A/x.pdf the stored path is "docs\A\x.pdf".
            fs::path rel = file.lexically_relative(m_program);
            std::string path = rel.string();
            std::replace(path.begin(), path.end(), '/', '\\');
            if (tooltext::hasControlCharacter(path)) {
                // From a folder above the menus' folders.
                m_out.problems.push_back("文档地址含有控制字符（换行、制表符等）：" +
                                         tooltext::shown(path));
                continue;
            }
            if (characters(path) > pathSize) {
                m_out.problems.push_back("文档地址超过 " + std::to_string(pathSize) +
                                         " 个字符（有 " + std::to_string(characters(path)) +
                                         " 个）：" + path);
                continue;
            }
            const auto same = m_entries.find(name);
            if (same != m_entries.end()) {
                // An entry is found by its name alone: the second would open
                // the first one's file.
                m_out.problems.push_back("两个文件得出同一个文档名称 \"" + name + "\"：" +
                                         same->second + "，" + path);
                continue;
            }
            // m_entries maps each accepted name to its stored path, which is what makes the
            // duplicate check work across the whole tree.
            m_entries[name] = path;
            m_out.entries.push_back({name, path, diqu});
            // Counts only entries that were stored, which is the figure summarise prints per
            // second-level menu.
            ++m_counts[diqu];
        }
    }

public:
    // Writes lines in this order: one per second-level menu in order of first appearance, then
    // empty folders, then links not followed, then skipped items, then the totals. A menu whose
    // files were all refused shows 0, because operator[] creates the count.
    void summarise()
    {
        for (const std::string& diqu : m_order) {
            std::string line = "【" + m_secondLevels[diqu].first + "】 " + diqu + "：" +
                               std::to_string(m_counts[diqu]) + " 个文档";
            if (m_reasons.count(diqu))
                line += "（" + m_reasons[diqu] + "）";
            m_out.summary.push_back(line);
        }
        if (!m_empty.empty()) {
            std::string line =
                "没有文件、没有建菜单的文件夹 " + std::to_string(m_empty.size()) + " 个：";
            for (std::size_t i = 0; i < m_empty.size(); ++i)
                line += (i ? "，" : "") + m_empty[i];
            m_out.summary.push_back(line);
        }
        m_out.summary.insert(m_out.summary.end(), m_links.begin(), m_links.end());
        if (!m_skipped.empty()) {
            std::string line =
                "略过隐藏的或不是普通文件的 " + std::to_string(m_skipped.size()) + " 项：";
            for (std::size_t i = 0; i < m_skipped.size(); ++i)
                line += (i ? "，" : "") + m_skipped[i];
            m_out.summary.push_back(line);
        }
        m_out.summary.push_back("共 " + std::to_string(m_out.firstLevel.size()) + " 个一级菜单，" +
                                std::to_string(m_out.secondLevel.size()) + " 个二级菜单，" +
                                std::to_string(m_out.entries.size()) +
                                " 个文档条目；文档地址相对于 " + m_program.string());
    }

private:
    fs::path m_root;
    fs::path m_program;
    FolderCatalogue& m_out;
    std::set<std::string> m_firstLevels;
    // Second-level name to its first-level parent and the place of its first folder.
    std::map<std::string, std::pair<std::string, std::string>> m_secondLevels; // parent, folder
    std::vector<std::string> m_order;
    std::map<std::string, std::string> m_reasons;
    std::map<std::string, long> m_counts;
    std::map<std::string, std::string> m_entries;
    std::vector<std::string> m_skipped;
    std::vector<std::string> m_empty;
    fs::path m_realRoot;
    std::vector<fs::path> m_reading; // real folders from the top down to the one being read
    // Every real folder entered. m_reading holds only the current chain, so a folder can be
    // missing from m_reading yet present here, which is the repeat case.
    std::set<fs::path> m_read;
    std::vector<std::string> m_links; // folders not read again, and why
};

fs::path folderPath(const std::string& text)
{
    // A trailing separator leaves an empty filename: "docs/" becomes ".../docs/", and cutting it
    // to the parent makes filename() give "docs".
    fs::path p = fs::absolute(fs::path(text)).lexically_normal();
    if (p.filename().empty() && p.has_parent_path())
        p = p.parent_path();
    return p;
}

} // namespace

std::vector<std::vector<std::vector<CsvReader::Field>>> FolderCatalogue::tableRows() const
{
    // Every field is built with the same false flag; only name, path and parent text vary.
    auto field = [](const std::string& text) {
        return CsvReader::Field{text, false};
    };
    // Index 0 holds first-level names, 1 holds second-level (name, parent) pairs, and 2 holds
    // entries (name, path, parent).
    std::vector<std::vector<std::vector<CsvReader::Field>>> rows(3);
    for (const std::string& s : firstLevel)
        rows[0].push_back({field(s)});
    for (const SecondLevel& d : secondLevel)
        rows[1].push_back({field(d.name), field(d.parent)});
    for (const Entry& e : entries)
        rows[2].push_back({field(e.name), field(e.path), field(e.parent)});
    return rows;
}

FolderCatalogue scanFolder(const std::string& folder, const std::string& programFolder)
{
    FolderCatalogue out;
    std::error_code error;
    const fs::path root = folderPath(folder);
    if (!fs::is_directory(root, error)) {
        out.problems.push_back("找不到文件夹 " + folder);
        return out;
    }
    // With no program folder given, paths are relative to the root's parent, so for root
    // /data/docs they start with "docs\".
    const fs::path program = programFolder.empty() ? root.parent_path() : folderPath(programFolder);
    const fs::path inside = root.lexically_relative(program);
    // A root equal to the program folder gives "." and passes; only a root outside the program
    // folder is refused, and it is refused before any walk.
    if (inside.empty() || *inside.begin() == "..") {
        out.problems.push_back("文件夹 " + root.string() + " 不在程序文件夹 " + program.string() +
                               " 之内，文档地址无法相对于程序文件夹");
        return out;
    }
    Scanner scanner(root, program, out);
    scanner.top();
    scanner.summarise();
    return out;
}
