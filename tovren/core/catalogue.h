// The in-memory catalogue of the phone's files: AllFiles, AllDirs,
// PhoneHasDirs and VolumeName, with indexes kept beside the lists so that
// building it from 65,534 records and listing a directory stay fast.
//
// Change AllFiles and AllDirs only through the Catalogue (AppendFile,
// RemoveFile, AppendDir, Clear, BuildFromRecords): that keeps the indexes in
// step. The lists themselves are readable (AllFiles(), AllDirs()).
//
// Threads: the catalogue takes no lock for its lists; one thread at a time
// may use it (the window keeps readers away while a worker writes). Two
// means keep records valid for a worker while the window reacts to the
// phone's removal:
//  - Items are shared: a DirItemPtr that a worker holds stays valid (name
//    and info) after the item was removed or the lists cleared.
//  - Deferred clear: take a CatalogueUse (Use()) for the time a worker uses
//    the catalogue; ClearOrDefer() then only marks the clearing, which runs
//    when the last CatalogueUse is destroyed. Create the CatalogueUse on the
//    UI thread before the worker starts and destroy it on the UI thread (in
//    the worker's last call to the UI thread, before the views are enabled
//    again), so that the deferred clear runs on the UI thread too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dirlist.h"
#include "file_list.h"
#include "orvane/orvane.h"

namespace tovren {

// One tree node that a refresh creates, in creation order.
struct NewDirNode {
    std::string text;       // node text: "a:", "mobile", ...
    std::ptrdiff_t parent;  // index of an earlier node of the same result, -1 for a root
    std::string dirName;    // its AllDirs entry: "a:", "a:\mobile", ...
};

struct RefreshResult {
    std::vector<NewDirNode> nodes;  // create them in this order
    std::size_t filesAdded = 0;     // records appended to AllFiles
    std::size_t emptyRecords = 0;   // records skipped for an empty name
};

class Catalogue;

// Marks that a worker uses the catalogue; see the file comment.
class CatalogueUse {
  public:
    CatalogueUse() = default;
    explicit CatalogueUse(Catalogue& catalogue);
    CatalogueUse(CatalogueUse&& other) noexcept;
    CatalogueUse& operator=(CatalogueUse&& other) noexcept;
    CatalogueUse(const CatalogueUse&) = delete;
    CatalogueUse& operator=(const CatalogueUse&) = delete;
    ~CatalogueUse() { Release(); }
    // Ends the use now; runs a deferred clear when this was the last use.
    void Release();

  private:
    Catalogue* catalogue_ = nullptr;
};

class Catalogue {
  public:
    static constexpr std::size_t kVolumeBufferSize = P2K_VOLUME_BUFFER_SIZE;

    // VolumeName starts as the main window leaves it at creation: 128
    // spaces, then zeros.
    Catalogue();
    Catalogue(const Catalogue&) = delete;
    Catalogue& operator=(const Catalogue&) = delete;

    // ---- VolumeName -------------------------------------------------
    // The 512-byte buffer for File_VolInfo.
    char* VolumeBuffer() { return volume_.data(); }
    // The volume name: the buffer up to its first zero byte (at most 512).
    std::string_view VolumeName() const;
    // Writes name (cut to 511 bytes) and zeros behind it.
    void SetVolumeName(std::string_view name);

    // ---- Path helpers with this catalogue's VolumeName ------------------
    std::string PhoneToTreePath(std::string_view s) const;
    std::string TreeDirOf(std::string_view name) const;

    // ---- PhoneHasDirs (false until the first refresh) -------------------
    bool PhoneHasDirs() const { return phoneHasDirs_; }
    void SetPhoneHasDirs(bool value) { phoneHasDirs_ = value; }

    // ---- The lists ------------------------------------------------------
    const DirList& AllFiles() const { return allFiles_; }
    const DirList& AllDirs() const { return allDirs_; }

    DirItemPtr AppendFile(std::string_view phoneName, const FileInfo& info);
    bool RemoveFile(const DirItem* item);
    DirItemPtr AppendDir(std::string_view dirName);
    // Clears AllDirs, then AllFiles. VolumeName and PhoneHasDirs stay. Also
    // settles a deferred clear (a refresh meanwhile is not wiped later).
    void Clear();

    // ---- Lookups --------------------------------------------------------
    // The first AllFiles item whose PhoneToTreePath equals treePath
    // (download, delete, attributes, opening a file), or null.
    DirItemPtr FindFile(std::string_view treePath) const;
    // The first AllFiles item named exactly phoneName other than `except`
    // (the upload's older record of the same name), or null.
    DirItemPtr FindFileNamed(std::string_view phoneName, const DirItem* except = nullptr) const;
    // Whether an AllDirs item has exactly this name.
    bool HasDir(std::string_view dirName) const;
    // The upload's phone directory prefix for a tree directory path such as
    // "a:\mobile\": the first AllDirs name whose PhoneToTreePath + "\" is
    // that path, in phone form with "/" behind ("/a/mobile/"); the path
    // itself when none matches (an empty path stays empty).
    std::string UploadPrefix(std::string_view treeDirPath) const;

    // ---- Refresh --------------------------------------------------------
    // Rebuilds AllFiles and AllDirs from the records File_List filled and
    // decides PhoneHasDirs, as the refresh does: each record's name is read
    // up to its first zero byte and never beyond its 504-byte field; the
    // first record decides PhoneHasDirs (a phone without directories gets
    // the prefix volume + ":\"); every new directory is entered with its
    // parents (EnterDirChain). Records with an empty name (not filled by a
    // File_List that failed part-way; zero the buffer before File_List) are
    // skipped and counted. Returns the tree nodes to create, each with its
    // parent, in the order the refresh creates them.
    RefreshResult BuildFromRecords(std::span<const FileListRecord> records);
    // The same over raw bytes: count = size / 512; a trailing partial record
    // is ignored.
    RefreshResult BuildFromRecordBytes(std::span<const unsigned char> bytes);

    // ---- Listing a directory (TreeView1Change) --------------------------
    // The entries for the tree node with node path nodePath (such as
    // "a:\mobile\"; ignored, as "", when PhoneHasDirs is false) and the
    // texts of its children in tree order: first one directory entry per
    // child (image of the child node, size summed over the files lying
    // directly in it), then one file entry per AllFiles item lying directly
    // in the directory, in AllFiles order. Not sorted (SortEntries).
    std::vector<ListEntry> ListDirectory(std::string_view nodePath,
                                         std::span<const std::string> childTexts) const;

    // ---- Deferred clear -------------------------------------------------
    CatalogueUse Use() { return CatalogueUse(*this); }
    // Clears now and returns true when no CatalogueUse is alive; otherwise
    // marks the clearing for the end of the last use and returns false.
    bool ClearOrDefer();
    bool ClearPending() const;

  private:
    friend class CatalogueUse;
    void EndUse();

    struct StringHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const {
            return std::hash<std::string_view>{}(s);
        }
    };
    // Items of one key, in list order (ascending sequence()).
    using Bucket = std::vector<DirItem*>;
    using Index = std::unordered_map<std::string, Bucket, StringHash, std::equal_to<>>;
    // Items by the hash of their tree path. Nearly every file has a tree
    // path of its own, so no key text is kept: a lookup compares the tree
    // paths of the few items near the hash's place. One flat table of item
    // pointers (open addressing, linear probing, at most half full): no
    // allocation per file, an insertion touches one place of memory, and a
    // full phone's table takes 16 bytes per file. Hashes are not kept
    // either; the table works them out again from the items (hashOf) when
    // it grows or closes the gap of a removed item.
    class PathIndex {
      public:
        using HashOf = std::function<std::size_t(const DirItem*)>;
        explicit PathIndex(HashOf hashOf) : hashOf_(std::move(hashOf)) {}
        // Empties the table and keeps its room for the next refresh.
        void clear();
        void reserve(std::size_t count);
        void insert(std::size_t hash, DirItem* item);
        void erase(std::size_t hash, const DirItem* item);
        // Calls visit(item) for every item that may be kept under hash
        // (others too: the caller compares).
        template <typename Visit>
        void forEach(std::size_t hash, Visit&& visit) const {
            if (slots_.empty()) return;
            const std::size_t mask = slots_.size() - 1;
            for (std::size_t at = hash & mask; slots_[at] != nullptr; at = (at + 1) & mask)
                visit(slots_[at]);
        }

      private:
        void rehash(std::size_t slots);
        HashOf hashOf_;
        std::vector<DirItem*> slots_;  // null: free; a power of two in size, or empty
        std::size_t used_ = 0;
    };

    static void AddToIndex(Index& index, std::string_view key, DirItem* item);
    static void RemoveFromIndex(Index& index, std::string_view key, const DirItem* item);
    static const Bucket* Find(const Index& index, std::string_view key);
    static std::size_t PathHash(std::string_view treePath) { return StringHash{}(treePath); }
    // Appends to AllFiles and both file indexes, given the name's tree path.
    DirItemPtr AppendIndexed(std::string_view phoneName, const FileInfo& info,
                             std::string_view treePath);
    // Rebuilds the file indexes when VolumeName changed since they were made
    // (tree paths depend on its length).
    void EnsureFileIndexes() const;

    template <typename RecordAt>
    RefreshResult BuildWith(std::size_t count, RecordAt recordAt);
    void EnterDirChain(
        std::string_view path, RefreshResult& result,
        std::unordered_map<std::string, std::size_t, StringHash, std::equal_to<>>& nodeOfDir);
    static std::string AddDirNodeText(std::string_view path);

    std::array<char, kVolumeBufferSize> volume_{};
    bool phoneHasDirs_ = false;
    DirList allFiles_;
    DirList allDirs_;

    mutable Index filesByDir_;  // TreeDirOf(name) -> files
    // PhoneToTreePath(name) -> files
    mutable PathIndex filesByTreePath_{
        [this](const DirItem* item) { return PathHash(PhoneToTreePath(item->name())); }};
    mutable std::string indexedVolume_;
    Index dirsByName_;

    mutable std::mutex useMutex_;
    int users_ = 0;
    bool clearPending_ = false;
};

}  // namespace tovren
