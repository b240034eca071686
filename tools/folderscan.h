#pragma once

#include "csv.h"

#include <string>
#include <vector>

// A catalogue read from a folder tree: first-level folders are first-level
// menus, second-level folders second-level menus, the files in them document
// entries named by the file name without its extension.
//
// Files at another depth are placed, not dropped: files in deeper folders go
// to a second-level menu whose name joins the folder names ("钢结构 / 节点");
// loose files go to a second-level menu named for their folder (under a
// first-level menu of that name when they lie in the top folder itself).
// Hidden files and folders (names starting with '.') are left out. A folder
// is read once: a link back to a folder being read (a loop), to another
// folder of the tree or to one read already is noted and not followed.
struct FolderCatalogue
{
    struct SecondLevel
    {
        std::string name;
        std::string parent;
    };
    struct Entry
    {
        std::string name;
        std::string path; // relative to the program folder, '\' separated
        std::string parent;
    };

    std::vector<std::string> firstLevel;
    std::vector<SecondLevel> secondLevel;
    std::vector<Entry> entries;

    // What went where, for the keeper to read.
    std::vector<std::string> summary;
    // Names that cannot be stored (too long for their column, a control
    // character, one name for two things); when there are any, nothing is
    // written.
    std::vector<std::string> problems;

    // The rows of sheng, diqu and diantai, in their columns' order.
    std::vector<std::vector<std::vector<CsvReader::Field>>> tableRows() const;
};

// Reads the tree under folder. programFolder is the folder that will hold
// the program; the document paths are relative to it. Empty: the folder
// above `folder`.
FolderCatalogue scanFolder(const std::string& folder, const std::string& programFolder);
