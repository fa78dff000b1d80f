/*
 * Keeps the phone's files and directories in two lists with three indexes beside them, which serve
 * the path, name and directory lookups. A refresh goes through BuildWith, which empties
 * everything, appends a file for each named record and enters new directories through
 * EnterDirChain. Keys of the two file indexes depend on the volume name, so EnsureFileIndexes must
 * have run before they are read or changed. The indexes hold plain pointers to the lists' items,
 * so lists and indexes must change together. A use count and a pending flag under useMutex_ decide
 * whether a clear runs at once or with the last use.
 */
#include "catalogue.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <utility>

#include "paths.h"

namespace tovren {

// ---- CatalogueUse -------------------------------------------------------

CatalogueUse::CatalogueUse(Catalogue& catalogue) : catalogue_(&catalogue) {
    // Counting under the lock makes ClearOrDefer see this use either fully or not at all. A use
    // taken while a clear is pending postpones that clear further.
    const std::lock_guard lock(catalogue.useMutex_);
    ++catalogue.users_;
}

// The use changes hands without touching users_: the source is left null, so its destructor ends
// nothing.
CatalogueUse::CatalogueUse(CatalogueUse&& other) noexcept
    : catalogue_(std::exchange(other.catalogue_, nullptr)) {}

CatalogueUse& CatalogueUse::operator=(CatalogueUse&& other) noexcept {
    // Without this test a self-move would release the use and leave the object empty. Releasing
    // the old use may itself run a deferred clear.
    if (this != &other) {
        Release();
        catalogue_ = std::exchange(other.catalogue_, nullptr);
    }
    return *this;
}

void CatalogueUse::Release() {
    // The pointer is nulled before EndUse runs, so a second Release, or the destructor after it,
    // does not lower the count again.
    if (Catalogue* catalogue = std::exchange(catalogue_, nullptr)) catalogue->EndUse();
}

void Catalogue::EndUse() {
    bool clearNow = false;
    {
        const std::lock_guard lock(useMutex_);
        --users_;
        // With two uses alive, the first to end lowers the count to 1 and leaves the flag set; the
        // second reaches 0 and takes the clear on itself.
        if (users_ == 0 && clearPending_) {
            clearPending_ = false;
            clearNow = true;
        }
    }
    // Clear locks useMutex_ too, and a std::mutex must not be locked twice by one thread, so it
    // runs after the block above has released the lock.
    if (clearNow) Clear();
}

bool Catalogue::ClearOrDefer() {
    {
        const std::lock_guard lock(useMutex_);
        if (users_ > 0) {
            // Several calls during one use set the same flag and lead to a single clear.
            clearPending_ = true;
            return false;
        }
    }
    Clear();
    return true;
}

bool Catalogue::ClearPending() const {
    const std::lock_guard lock(useMutex_);
    return clearPending_;
}

// ---- VolumeName and paths -------------------------------------------------

Catalogue::Catalogue() {
    std::fill_n(volume_.begin(), 128, ' ');
    // Matches the still empty indexes to the initial name, so the first EnsureFileIndexes has
    // nothing to rebuild unless the name has changed by then.
    indexedVolume_ = std::string(VolumeName());
}

// The result is a view into the buffer and changes with it; EnsureFileIndexes therefore keeps a
// copy for its comparison.
std::string_view Catalogue::VolumeName() const {
    const char* begin = volume_.data();
    const void* zero = std::memchr(begin, 0, volume_.size());
    const std::size_t length =
        zero != nullptr ? static_cast<std::size_t>(static_cast<const char*>(zero) - begin)
                        : volume_.size();
    return {begin, length};
}

void Catalogue::SetVolumeName(std::string_view name) {
    volume_.fill(0);
    // One byte is left out so that a zero always ends the name: 600 characters are cut to 511. The
    // name must not be a view of this buffer, which the fill has already wiped.
    const std::size_t length = std::min(name.size(), volume_.size() - 1);
    std::copy_n(name.begin(), length, volume_.begin());
}

std::string Catalogue::PhoneToTreePath(std::string_view s) const {
    return tovren::PhoneToTreePath(s, VolumeName());
}

std::string Catalogue::TreeDirOf(std::string_view name) const {
    return tovren::TreeDirOf(name, VolumeName());
}

// ---- Indexes --------------------------------------------------------------

void Catalogue::PathIndex::clear() {
    std::fill(slots_.begin(), slots_.end(), nullptr);
    used_ = 0;
}

void Catalogue::PathIndex::reserve(std::size_t count) {
    // The size stays a power of two because the probes wrap with a mask. For 65,534 files it
    // doubles from 16 to 131,072, enough to insert them all without a rehash.
    std::size_t slots = 16;
    while (slots < 2 * count) slots *= 2;
    if (slots > slots_.size()) rehash(slots);
}

void Catalogue::PathIndex::rehash(std::size_t slots) {
    std::vector<DirItem*> old = std::exchange(slots_, std::vector<DirItem*>(slots));
    // The insertions below count the items again. Each hash is worked out from the item's name and
    // the current volume name, so the items must still be alive here.
    used_ = 0;
    for (DirItem* item : old)
        if (item != nullptr) insert(hashOf_(item), item);
}

void Catalogue::PathIndex::insert(std::size_t hash, DirItem* item) {
    // Keeps at least half the slots free, which also guarantees that each probe loop meets a null
    // and ends. With 16 slots the eighth item still fits and the ninth doubles the table to 32; an
    // empty table starts at 16.
    if (2 * (used_ + 1) > slots_.size()) rehash(std::max<std::size_t>(16, 2 * slots_.size()));
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = hash & mask;
    while (slots_[at] != nullptr) at = (at + 1) & mask;
    slots_[at] = item;
    ++used_;
}

void Catalogue::PathIndex::erase(std::size_t hash, const DirItem* item) {
    if (slots_.empty()) return;
    const std::size_t mask = slots_.size() - 1;
    std::size_t hole = hash & mask;
    while (slots_[hole] != nullptr && slots_[hole] != item) hole = (hole + 1) & mask;
    if (slots_[hole] == nullptr) return;
    // Close the gap: a later slot of the run moves into the hole unless its
    // own place lies cyclically within (hole, at], where a lookup would stop
    // at the hole before reaching it.
    for (std::size_t at = (hole + 1) & mask; slots_[at] != nullptr; at = (at + 1) & mask) {
        // Example with 16 slots, the hole at 15 and an item at 0: with home 15 it moves into the
        // hole, with home 0 it stays, since its lookup starts behind the hole.
        const std::size_t home = hashOf_(slots_[at]) & mask;
        const bool reachable =
            hole <= at ? (hole < home && home <= at) : (hole < home || home <= at);
        if (!reachable) {
            slots_[hole] = slots_[at];
            hole = at;
        }
    }
    slots_[hole] = nullptr;
    --used_;
}

void Catalogue::AddToIndex(Index& index, std::string_view key, DirItem* item) {
    // Appends come in list order, so pushing keeps each bucket sorted.
    auto found = index.find(key);
    // The lookup takes the view as it is; a string for the key is built only when the key is new.
    if (found == index.end()) found = index.emplace(std::string(key), Bucket{}).first;
    found->second.push_back(item);
}

void Catalogue::RemoveFromIndex(Index& index, std::string_view key, const DirItem* item) {
    const auto found = index.find(key);
    if (found == index.end()) return;
    Bucket& bucket = found->second;
    // The binary search relies on ascending sequence numbers in the bucket. The pointer comparison
    // after it leaves the bucket alone when the item is not in it.
    const auto at = std::lower_bound(
        bucket.begin(), bucket.end(), item->sequence(),
        [](const DirItem* entry, std::uint64_t sequence) { return entry->sequence() < sequence; });
    if (at != bucket.end() && *at == item) bucket.erase(at);
    // Dropping an emptied bucket means that a key found in the index has at least one item.
    if (bucket.empty()) index.erase(found);
}

const Catalogue::Bucket* Catalogue::Find(const Index& index, std::string_view key) {
    const auto found = index.find(key);
    return found == index.end() ? nullptr : &found->second;
}

void Catalogue::EnsureFileIndexes() const {
    const std::string_view volume = VolumeName();
    // The text is compared here because VolumeBuffer lets callers write the name directly. Though
    // const, this method may rewrite the mutable indexes, so even lookups must not run in
    // parallel.
    if (volume == indexedVolume_) return;
    filesByDir_.clear();
    filesByTreePath_.clear();
    for (DirItem& item : allFiles_) {
        AddToIndex(filesByDir_, TreeDirOf(item.name()), &item);
        filesByTreePath_.insert(PathHash(PhoneToTreePath(item.name())), &item);
    }
    indexedVolume_ = std::string(volume);
}

// ---- The lists ------------------------------------------------------------

DirItemPtr Catalogue::AppendFile(std::string_view phoneName, const FileInfo& info) {
    // Must come before the append: a rebuild afterwards would already pick up the new item, and
    // AppendIndexed would then index it twice.
    EnsureFileIndexes();
    return AppendIndexed(phoneName, info, PhoneToTreePath(phoneName));
}

DirItemPtr Catalogue::AppendIndexed(std::string_view phoneName, const FileInfo& info,
                                    std::string_view treePath) {
    // The caller must have brought the indexes up to date, and treePath must be
    // PhoneToTreePath(phoneName), because the hash table later recomputes the hash from the item's
    // name.
    DirItemPtr item = allFiles_.Append(phoneName, info);
    AddToIndex(filesByDir_, TreeDirPart(treePath), item.get());
    filesByTreePath_.insert(PathHash(treePath), item.get());
    return item;
}

bool Catalogue::RemoveFile(const DirItem* item) {
    if (!allFiles_.Contains(item)) return false;
    EnsureFileIndexes();
    // The indexes go first: their keys come from the item's name, and the list may hold the last
    // reference to the item.
    RemoveFromIndex(filesByDir_, TreeDirOf(item->name()), item);
    filesByTreePath_.erase(PathHash(PhoneToTreePath(item->name())), item);
    return allFiles_.Remove(item);
}

DirItemPtr Catalogue::AppendDir(std::string_view dirName) {
    // Duplicates are not refused here; EnterDirChain asks HasDir before it appends.
    DirItemPtr item = allDirs_.Append(dirName);
    AddToIndex(dirsByName_, std::string(dirName), item.get());
    return item;
}

void Catalogue::Clear() {
    {
        // A deferred clear is done by this one (and must not wipe a
        // catalogue rebuilt meanwhile).
        const std::lock_guard lock(useMutex_);
        clearPending_ = false;
    }
    allDirs_.Clear();
    dirsByName_.clear();
    allFiles_.Clear();
    filesByDir_.clear();
    filesByTreePath_.clear();
}

// ---- Lookups --------------------------------------------------------------

DirItemPtr Catalogue::FindFile(std::string_view treePath) const {
    EnsureFileIndexes();
    // The first in list order of the items with this tree path.
    const DirItem* found = nullptr;
    // Probing does not follow list order, so the lowest sequence number picks the first item. It
    // is tested before the path because building the path costs more.
    filesByTreePath_.forEach(PathHash(treePath), [&](const DirItem* item) {
        if ((found == nullptr || item->sequence() < found->sequence()) &&
            PhoneToTreePath(item->name()) == treePath)
            found = item;
    });
    return allFiles_.Shared(found);
}

DirItemPtr Catalogue::FindFileNamed(std::string_view phoneName, const DirItem* except) const {
    EnsureFileIndexes();
    // Equal names have equal tree paths: search the items under that hash.
    const DirItem* found = nullptr;
    filesByTreePath_.forEach(PathHash(PhoneToTreePath(phoneName)), [&](const DirItem* item) {
        // Different names can share a hash or a tree path, so the name itself is compared.
        if (item != except && item->name() == phoneName &&
            (found == nullptr || item->sequence() < found->sequence()))
            found = item;
    });
    return allFiles_.Shared(found);
}

bool Catalogue::HasDir(std::string_view dirName) const {
    return Find(dirsByName_, dirName) != nullptr;
}

std::string Catalogue::UploadPrefix(std::string_view treeDirPath) const {
    for (const DirItem& dir : allDirs_) {
        const std::string tree = PhoneToTreePath(dir.name());
        // For "a:\mobile\" with 10 characters the entry "a:\mobile" with 9 matches. The length
        // test comes first and rules out an empty path before back() is called.
        if (tree.size() + 1 == treeDirPath.size() && treeDirPath.starts_with(tree) &&
            treeDirPath.back() == '\\') {
            return TreeToPhonePath(dir.name()) + "/";
        }
    }
    return std::string(treeDirPath);
}

// ---- Refresh --------------------------------------------------------------

std::string Catalogue::AddDirNodeText(std::string_view path) {
    // "a:\mobile\" gives "mobile"; "a:\" gives "a:", which has no backslash left to cut at.
    if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
    const std::size_t cut = path.rfind('\\');
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

void Catalogue::EnterDirChain(
    std::string_view path, RefreshResult& result,
    std::unordered_map<std::string, std::size_t, StringHash, std::equal_to<>>& nodeOfDir) {
    std::size_t previous = std::string_view::npos;
    // For "a:\mobile\" the backslashes at 2 and 9 give "a:" and then "a:\mobile", parents before
    // children. Text behind the last backslash is not entered.
    for (std::size_t p = path.find('\\'); p != std::string_view::npos;
         previous = p, p = path.find('\\', p + 1)) {
        const std::string_view prefix = path.substr(0, p);
        // The loop step still sets previous, so a directory that is already known can become the
        // parent of the next one.
        if (HasDir(prefix)) continue;
        AppendDir(prefix);
        std::ptrdiff_t parent = -1;
        if (previous != std::string_view::npos) {
            const auto node = nodeOfDir.find(path.substr(0, previous));
            if (node != nodeOfDir.end()) parent = static_cast<std::ptrdiff_t>(node->second);
        }
        // The size before the push is the index of the node about to be added.
        nodeOfDir.emplace(std::string(prefix), result.nodes.size());
        result.nodes.push_back(
            NewDirNode{AddDirNodeText(path.substr(0, p + 1)), parent, std::string(prefix)});
    }
}

template <typename RecordAt>
RefreshResult Catalogue::BuildWith(std::size_t count, RecordAt recordAt) {
    Clear();
    // AppendIndexed does not check the volume name itself. After Clear the list is empty, so a
    // rebuild costs next to nothing.
    EnsureFileIndexes();
    filesByTreePath_.reserve(count);
    RefreshResult result;
    std::unordered_set<std::string, StringHash, std::equal_to<>> seen;
    std::unordered_map<std::string, std::size_t, StringHash, std::equal_to<>> nodeOfDir;
    std::string prefix;
    bool decided = false;
    phoneHasDirs_ = true;
    for (std::size_t i = 0; i < count; ++i) {
        const FileListRecord& record = recordAt(i);
        // Never beyond the name field, whether or not it holds a zero.
        const void* zero = std::memchr(record.name, 0, sizeof record.name);
        const std::size_t length =
            zero != nullptr ? static_cast<std::size_t>(static_cast<const char*>(zero) - record.name)
                            : sizeof record.name;
        const std::string_view name(record.name, length);
        if (name.empty()) {
            ++result.emptyRecords;
            continue;
        }
        const std::string treePath = PhoneToTreePath(name);
        std::string_view dir = TreeDirPart(treePath);  // TreeDirOf(name)
        // The first record with a name decides for the whole build; empty ones ahead of it have no
        // say. If all are empty, phoneHasDirs_ stays true.
        if (!decided) {
            decided = true;
            if (dir.empty()) {
                phoneHasDirs_ = false;
                prefix = PhoneToTreePath(VolumeName()) + ":\\";
            }
        }
        AppendIndexed(name, record.info, treePath);
        ++result.filesAdded;
        if (!phoneHasDirs_) dir = prefix;
        // Files of a directory already handled skip the walk through its parents.
        if (seen.contains(dir)) continue;
        // With directories the name is used as it is, and its directory is
        // dir; bare names get the prefix first.
        std::string d = phoneHasDirs_ ? std::string(dir) : TreeDirOf(prefix + std::string(name));
        seen.insert(d);
        EnterDirChain(d, result, nodeOfDir);
    }
    return result;
}

RefreshResult Catalogue::BuildFromRecords(std::span<const FileListRecord> records) {
    return BuildWith(records.size(),
                     [records](std::size_t i) -> const FileListRecord& { return records[i]; });
}

RefreshResult Catalogue::BuildFromRecordBytes(std::span<const unsigned char> bytes) {
    static_assert(sizeof(FileListRecord) == P2K_FILE_RECORD_SIZE);
    FileListRecord scratch{};
    return BuildWith(bytes.size() / sizeof(FileListRecord),
                     [bytes, &scratch](std::size_t i) -> const FileListRecord& {
                         // The bytes may lie at any alignment, so each record is copied into a
                         // proper object. The next call overwrites it, so BuildWith must finish
                         // with one record before asking for another.
                         std::memcpy(&scratch, bytes.data() + i * sizeof scratch, sizeof scratch);
                         return scratch;
                     });
}

// ---- Listing --------------------------------------------------------------

std::vector<ListEntry> Catalogue::ListDirectory(std::string_view nodePath,
                                                std::span<const std::string> childTexts) const {
    EnsureFileIndexes();
    // Bare names are indexed under the empty directory, so that key finds them on a phone without
    // directories.
    const std::string path = phoneHasDirs_ ? std::string(nodePath) : std::string();
    std::vector<ListEntry> entries;
    const Bucket* files = Find(filesByDir_, path);
    entries.reserve(childTexts.size() + (files != nullptr ? files->size() : 0));

    std::string key;
    for (const std::string& child : childTexts) {
        // "a:\" and "mobile" give "a:\mobile\", the form of the index keys, so nodePath must end
        // with its backslash. Files in deeper directories have other keys and are not in the sum.
        key.assign(path).append(child).push_back('\\');
        std::int64_t sum = 0;
        if (const Bucket* inChild = Find(filesByDir_, key)) {
            for (const DirItem* item : *inChild) sum += item->fileInfo().size;
        }
        entries.push_back(MakeDirectoryEntry(child, NodeImage(child).image, sum));
    }
    if (files != nullptr) {
        for (const DirItem* item : *files) {
            // The image goes by the caption's extension, as by the name's.
            const std::string_view caption = PhoneCaptionOf(item->name());
            entries.push_back(MakeFileEntry(caption, item->fileInfo(), FileTypeImage(caption)));
        }
    }
    return entries;
}

}  // namespace tovren
