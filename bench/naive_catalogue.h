// The baseline the catalogue is measured against: the refresh, the listing
// of a directory and the lookup of a selected file exactly as the program's
// design words them, every lookup a walk of a list. AllFiles and AllDirs are
// the program's own DirList; nothing is indexed.
#pragma once

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue.h"
#include "dirlist.h"
#include "file_list.h"
#include "paths.h"

namespace bench {

class NaiveCatalogue {
  public:
    explicit NaiveCatalogue(std::string volume) : volume_(std::move(volume)) {}

    tovren::DirList AllFiles;
    tovren::DirList AllDirs;
    bool PhoneHasDirs = false;

    // The refresh's building steps: one AllFiles item per record, the set of
    // directories already seen as a list, every new directory entered with
    // its parents. Returns the tree nodes to create, as the catalogue does.
    std::vector<tovren::NewDirNode> Refresh(std::span<const FileListRecord> records) {
        AllDirs.Clear();
        AllFiles.Clear();
        nodes_.clear();
        nodeOfDir_.clear();
        std::vector<std::string> seen;
        std::string prefix;
        PhoneHasDirs = true;
        for (size_t i = 0; i < records.size(); ++i) {
            const FileListRecord& record = records[i];
            const std::string name(record.name, strnlen(record.name, sizeof record.name));
            std::string dir = tovren::TreeDirOf(name, volume_);
            if (i == 0 && dir.empty()) {
                PhoneHasDirs = false;
                prefix = tovren::PhoneToTreePath(volume_, volume_) + ":\\";
            }
            AllFiles.Append(name, record.info);
            std::string fullName = name;
            if (!PhoneHasDirs) {
                fullName = prefix + name;
                dir = prefix;
            }
            if (std::find(seen.begin(), seen.end(), dir) != seen.end()) continue;
            std::string d = tovren::TreeDirOf(fullName, volume_);
            seen.push_back(d);
            EnterDirChain(d);
        }
        return nodes_;
    }

    // The entries of a directory: per child the size of the files directly
    // in it, then the files directly in the directory, each found by walking
    // AllFiles.
    std::vector<tovren::ListEntry> ListDirectory(std::string_view nodePath,
                                                 std::span<const std::string> childTexts) const {
        const std::string path = PhoneHasDirs ? std::string(nodePath) : std::string();
        std::vector<tovren::ListEntry> entries;
        for (const std::string& child : childTexts) {
            const std::string childPath = path + child + "\\";
            std::int64_t sum = 0;
            for (const tovren::DirItem& item : AllFiles)
                if (tovren::TreeDirOf(item.name(), volume_) == childPath)
                    sum += item.fileInfo().size;
            entries.push_back(
                tovren::MakeDirectoryEntry(child, tovren::NodeImage(child).image, sum));
        }
        for (const tovren::DirItem& item : AllFiles) {
            if (tovren::TreeDirOf(item.name(), volume_) != path) continue;
            const std::string treePath = tovren::PhoneToTreePath(item.name(), volume_);
            tovren::ListEntry entry =
                tovren::MakeFileEntry(tovren::CaptionOf(treePath), item.fileInfo());
            entry.image = tovren::FileTypeImage(item.name());
            entries.push_back(std::move(entry));
        }
        return entries;
    }

    // The first AllFiles item whose tree path is treePath, or null.
    const tovren::DirItem* FindFile(std::string_view treePath) const {
        for (const tovren::DirItem& item : AllFiles)
            if (tovren::PhoneToTreePath(item.name(), volume_) == treePath) return &item;
        return nullptr;
    }

  private:
    void EnterDirChain(std::string_view path) {
        size_t previous = std::string_view::npos;
        for (size_t p = path.find('\\'); p != std::string_view::npos;
             previous = p, p = path.find('\\', p + 1)) {
            const std::string_view prefix = path.substr(0, p);
            if (indexOfDir(prefix) >= 0) continue;
            AllDirs.Append(prefix);
            std::ptrdiff_t parent = -1;
            if (previous != std::string_view::npos) {
                const std::ptrdiff_t at = indexOfDir(path.substr(0, previous));
                if (at >= 0) parent = static_cast<std::ptrdiff_t>(nodeOfDir_[at]);
            }
            nodeOfDir_.push_back(nodes_.size());
            std::string_view text = path.substr(0, p);
            const size_t cut = text.rfind('\\');
            if (cut != std::string_view::npos) text = text.substr(cut + 1);
            nodes_.push_back({std::string(text), parent, std::string(prefix)});
        }
    }

    // Position of the AllDirs item with exactly this name, or -1.
    std::ptrdiff_t indexOfDir(std::string_view name) const {
        std::ptrdiff_t at = 0;
        for (const tovren::DirItem& item : AllDirs) {
            if (item.name() == name) return at;
            ++at;
        }
        return -1;
    }

    std::string volume_;
    std::vector<tovren::NewDirNode> nodes_;
    std::vector<size_t> nodeOfDir_;  // the node of each AllDirs item, in list order
};

}  // namespace bench
