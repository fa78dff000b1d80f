/*
 * Plays the phone's side of a file-system command set: the leading 32-bit word of a request picks
 * a sub-command, whose method checks the operands and builds the Reply. One file can be open at a
 * time, and open, read, write and seek share its name and position, while count and next-batch
 * share a snapshot of the directory. File contents sit behind FileBackend, either in memory or in
 * a PC folder. Requests and the methods that set up or inspect the store take the same lock; the
 * private helpers expect it to be held already.
 */
#include "file_store.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <list>
#include <map>
#include <system_error>
#include <unordered_map>
#include <utility>

namespace phonesim {
namespace {

namespace fs = std::filesystem;

uint16_t be16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
uint32_t be32(const uint8_t* p) {
    // The bytes are widened to uint32_t before the shift: a first byte of 0x80 or more shifted by
    // 24 as an int would run into the sign bit.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
void putBe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void putBe32(uint8_t* p, uint32_t v) {
    putBe16(p, static_cast<uint16_t>(v >> 16));
    putBe16(p + 2, static_cast<uint16_t>(v));
}

// The host's buffer for a list reply.
constexpr size_t kListReplyBuffer = 4'096;

// A request of the wrong shape gets 0xE and no data, whereas a well-formed one that cannot be
// carried out gets a normal reply whose data says so.
Reply malformed() {
    return Reply{0xE, {}};
}
Reply done() {
    return Reply{8, {0, 0}};
}
Reply refusal() {
    return Reply{8, {1, 0}};
}
Reply nothingToRead() {
    return Reply{6, {}};
}

// Values of the request's leading word. Numbers left out here, such as 6 and 9, fall through to
// the malformed answer in handle.
enum Sub : uint32_t {
    kOpen = 0,
    kRead = 1,
    kWrite = 2,
    kSeek = 3,
    kClose = 4,
    kDelete = 5,
    kCount = 7,
    kNextBatch = 8,
    kVolumeNames = 10,
    kFreeSpace = 11,
};

}  // namespace

// Where the files' bytes live. Called with the store's lock held.
class FileBackend {
  public:
    virtual ~FileBackend() = default;
    // Whether the name could name a file here at all.
    virtual bool validName(const std::string& name) const = 0;
    virtual std::vector<FileEntry> list() const = 0;  // in the phone's order
    virtual std::optional<FileEntry> find(const std::string& name) const = 0;
    virtual size_t fileCount() const = 0;
    // Creates or replaces a file with the given content and attributes.
    virtual bool put(const std::string& name, std::span<const uint8_t> content, uint16_t attrLow,
                     uint16_t attrHigh) = 0;
    // Changes the low word only; the high word keeps the value that put gave it.
    virtual void setAttributes(const std::string& name, uint16_t attrLow) = 0;
    // Up to n bytes from offset; fewer at the end of the file.
    virtual std::optional<std::vector<uint8_t>> read(const std::string& name, uint32_t offset,
                                                     size_t n) const = 0;
    // Writes at offset and ends the file behind the last byte written.
    virtual bool write(const std::string& name, uint32_t offset,
                       std::span<const uint8_t> bytes) = 0;
    virtual bool remove(const std::string& name) = 0;
    // Bytes still free.
    virtual uint64_t available() const = 0;
};

namespace {

// Files in memory, listed in the order in which they were first created.
class MemoryBackend final : public FileBackend {
  public:
    explicit MemoryBackend(uint64_t capacity) : capacity_(capacity) {}

    // Any name will do here because names are mere keys; the store's nameFits still applies its
    // own limits on length and content.
    bool validName(const std::string&) const override { return true; }

    std::vector<FileEntry> list() const override {
        std::vector<FileEntry> out;
        out.reserve(files_.size());
        for (const auto& f : files_) out.push_back(f.info);
        return out;
    }

    std::optional<FileEntry> find(const std::string& name) const override {
        auto it = index_.find(name);
        if (it == index_.end()) return std::nullopt;
        return it->second->info;
    }

    size_t fileCount() const override { return files_.size(); }

    bool put(const std::string& name, std::span<const uint8_t> content, uint16_t attrLow,
             uint16_t attrHigh) override {
        auto it = index_.find(name);
        const uint64_t old = it == index_.end() ? 0 : it->second->data.size();
        // Only the growth has to fit, since the old content is given back: with 100 bytes of
        // capacity, 90 used and a 20-byte file replaced by 30 bytes, the growth of 10 just fits.
        // Both refusals come before a new entry is made, so a failed put leaves no empty file
        // behind.
        if (content.size() > old && content.size() - old > available()) return false;
        if (content.size() > UINT32_MAX) return false;
        if (it == index_.end()) {
            files_.push_back({{name, 0, 0, 0}, {}});
            it = index_.emplace(name, std::prev(files_.end())).first;
        }
        File& f = *it->second;
        used_ = used_ - old + content.size();
        f.data.assign(content.begin(), content.end());
        f.info.size = static_cast<uint32_t>(content.size());
        f.info.attrLow = attrLow;
        f.info.attrHigh = attrHigh;
        return true;
    }

    void setAttributes(const std::string& name, uint16_t attrLow) override {
        if (auto it = index_.find(name); it != index_.end()) it->second->info.attrLow = attrLow;
    }

    std::optional<std::vector<uint8_t>> read(const std::string& name, uint32_t offset,
                                             size_t n) const override {
        auto it = index_.find(name);
        if (it == index_.end()) return std::nullopt;
        const auto& data = it->second->data;
        // An open file can be replaced by a shorter one through addFile, which leaves the position
        // behind the new end. That reads as the end of the file, and the check also keeps the
        // subtraction below from wrapping.
        if (offset > data.size()) return std::vector<uint8_t>{};
        const size_t take = std::min(n, data.size() - offset);
        return std::vector<uint8_t>(data.begin() + offset, data.begin() + offset + take);
    }

    bool write(const std::string& name, uint32_t offset, std::span<const uint8_t> bytes) override {
        auto it = index_.find(name);
        if (it == index_.end()) return false;
        File& f = *it->second;
        const uint64_t end = uint64_t{offset} + bytes.size();
        // Writing may start at the end but not beyond it, so a file has no gaps. The 64-bit sum
        // lets an end above the 32-bit size field be noticed instead of wrapping.
        if (offset > f.data.size() || end > UINT32_MAX) return false;
        if (end > f.data.size() && end - f.data.size() > available()) return false;
        // The new end replaces the old size in the total, which may shrink it: 4 bytes written at
        // offset 2 of a 10-byte file leave 6 bytes and free 4. The resize has to precede the copy,
        // which writes into the space it makes.
        used_ = used_ - f.data.size() + end;
        f.data.resize(end);
        std::copy(bytes.begin(), bytes.end(), f.data.begin() + offset);
        f.info.size = static_cast<uint32_t>(end);
        return true;
    }

    bool remove(const std::string& name) override {
        auto it = index_.find(name);
        if (it == index_.end()) return false;
        used_ -= it->second->data.size();
        // The list node goes first because the index entry holds the iterator that finds it.
        files_.erase(it->second);
        index_.erase(it);
        return true;
    }

    uint64_t available() const override { return used_ >= capacity_ ? 0 : capacity_ - used_; }

  private:
    struct File {
        FileEntry info;
        std::vector<uint8_t> data;
    };
    uint64_t capacity_;
    // Sum of the sizes of all files' data; put, write and remove must each keep it in step, as
    // available is worked out from it.
    uint64_t used_ = 0;
    std::list<File> files_;
    // Points into files_. A std::list keeps its iterators valid while other files come and go,
    // which a vector would not.
    std::unordered_map<std::string, std::list<File>::iterator> index_;
};

// Files of a PC folder under the volume "/a": the file root/x/y.jpg is the
// phone's "/a/x/y.jpg". A phone name becomes a path only when each of its
// parts is a plain name (no "", ".", ".." or zero byte) and no part on the
// way is a symbolic link, so nothing outside the folder is ever reached.
// Attribute words are kept in memory only.
class FolderBackend final : public FileBackend {
  public:
    static constexpr const char* kPrefix = "/a/";

    // Canonical form resolves links in the root itself and throws if the folder does not exist.
    // The link check in pathOf therefore concerns only the parts below the root.
    explicit FolderBackend(fs::path root) : root_(fs::canonical(root)) {
        if (!fs::is_directory(root_))
            throw fs::filesystem_error("not a folder", root,
                                       std::make_error_code(std::errc::not_a_directory));
    }

    bool validName(const std::string& name) const override { return pathOf(name).has_value(); }

    std::vector<FileEntry> list() const override {
        std::vector<FileEntry> out;
        std::error_code ec;
        fs::recursive_directory_iterator it(root_, fs::directory_options::skip_permission_denied,
                                            ec);
        for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            const auto status = it->symlink_status(ec);
            // The status is that of the entry itself, so symbolic links are left out even when
            // they lead to a regular file. An error on one entry skips just that entry: a
            // successful increment clears ec before the loop tests it.
            if (ec || !fs::is_regular_file(status)) continue;
            const fs::path relative = it->path().lexically_relative(root_);
            std::string name = kPrefix + relative.generic_string();
            if (!pathOf(name)) continue;
            const auto size = it->file_size(ec);
            if (ec || size > UINT32_MAX) continue;
            out.push_back(entryFor(std::move(name), static_cast<uint32_t>(size)));
        }
        // Directory iteration has no defined order; sorting by name makes repeated listings of the
        // same files agree.
        std::sort(out.begin(), out.end(),
                  [](const FileEntry& a, const FileEntry& b) { return a.name < b.name; });
        return out;
    }

    std::optional<FileEntry> find(const std::string& name) const override {
        auto path = pathOf(name);
        if (!path) return std::nullopt;
        std::error_code ec;
        if (!fs::is_regular_file(fs::symlink_status(*path, ec))) return std::nullopt;
        const auto size = fs::file_size(*path, ec);
        if (ec || size > UINT32_MAX) return std::nullopt;
        return entryFor(name, static_cast<uint32_t>(size));
    }

    // Walks the whole folder on each call, because other programs may add or delete files there at
    // any time.
    size_t fileCount() const override { return list().size(); }

    bool put(const std::string& name, std::span<const uint8_t> content, uint16_t attrLow,
             uint16_t attrHigh) override {
        auto path = pathOf(name);
        if (!path || !makeParents(*path)) return false;
        {
            std::ofstream out(*path, std::ios::binary | std::ios::trunc);
            if (!out) return false;
            out.write(reinterpret_cast<const char*>(content.data()),
                      static_cast<std::streamsize>(content.size()));
            if (!out) return false;
        }
        attributes_[name] = {attrLow, attrHigh};
        return true;
    }

    void setAttributes(const std::string& name, uint16_t attrLow) override {
        // A file not seen before gets a new pair here, with its high word zero.
        attributes_[name].first = attrLow;
    }

    std::optional<std::vector<uint8_t>> read(const std::string& name, uint32_t offset,
                                             size_t n) const override {
        auto path = pathOf(name);
        if (!path || !find(name)) return std::nullopt;
        std::ifstream in(*path, std::ios::binary);
        if (!in) return std::nullopt;
        std::vector<uint8_t> bytes(n);
        in.seekg(offset);
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(n));
        // Asking for more than is left makes the stream fail, yet gcount still tells how much
        // arrived: 100 bytes asked at offset 950 of a 1000-byte file come back as 50. At or behind
        // the end the result is empty.
        bytes.resize(static_cast<size_t>(in.gcount()));
        return bytes;
    }

    bool write(const std::string& name, uint32_t offset, std::span<const uint8_t> bytes) override {
        auto path = pathOf(name);
        auto existing = find(name);
        if (!path || !existing || offset > existing->size) return false;
        {
            // Opening for both input and output keeps the present content and does not create a
            // missing file; output alone would empty it.
            std::fstream out(*path, std::ios::binary | std::ios::in | std::ios::out);
            if (!out) return false;
            out.seekp(offset);
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
            if (!out) return false;
        }
        std::error_code ec;
        // The stream is closed by the end of the block above, so its buffered bytes are written
        // before the file is cut to length. In the other order a late flush could lengthen the
        // file again.
        fs::resize_file(*path, offset + bytes.size(), ec);
        return !ec;
    }

    bool remove(const std::string& name) override {
        auto path = pathOf(name);
        if (!path || !find(name)) return false;
        std::error_code ec;
        if (!fs::remove(*path, ec) || ec) return false;
        // Forgotten with the file, so that a file which later turns up in the folder under this
        // name starts with zero attribute words.
        attributes_.erase(name);
        return true;
    }

    uint64_t available() const override {
        std::error_code ec;
        const auto space = fs::space(root_, ec);
        return ec ? 0 : space.available;
    }

  private:
    FileEntry entryFor(std::string name, uint32_t size) const {
        FileEntry e{std::move(name), size, 0, 0};
        if (auto it = attributes_.find(e.name); it != attributes_.end()) {
            e.attrLow = it->second.first;
            e.attrHigh = it->second.second;
        }
        return e;
    }

    // The path inside the folder that a phone name stands for, or nothing.
    std::optional<fs::path> pathOf(const std::string& name) const {
        const std::string prefix = kPrefix;
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
            return std::nullopt;
        fs::path path = root_;
        size_t start = prefix.size();
        // Takes one part between slashes per round: "/a/x/y.jpg" yields "x", then "y.jpg". A
        // doubled or trailing slash yields an empty part and is refused.
        for (;;) {
            const size_t slash = name.find('/', start);
            const std::string part =
                name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string::npos)
                return std::nullopt;
            path /= part;
            std::error_code ec;
            // A part that does not exist yet is no link and passes, which lets put and open name
            // new files and subfolders.
            if (fs::is_symlink(fs::symlink_status(path, ec))) return std::nullopt;
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        return path;
    }

    // Creates the subfolders that a new file needs, all inside the folder.
    bool makeParents(const fs::path& path) const {
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        // create_directories also returns false when the folders are already there, so only ec
        // tells a failure.
        return !ec;
    }

    fs::path root_;
    std::map<std::string, std::pair<uint16_t, uint16_t>> attributes_;
};

}  // namespace

std::shared_ptr<FileStore> FileStore::inMemory(std::vector<std::string> volumes,
                                               uint64_t capacity) {
    return std::make_shared<FileStore>(Key{}, std::make_unique<MemoryBackend>(capacity),
                                       std::move(volumes));
}

// The single volume is the backend's prefix without its closing slash; a free-space request for
// another volume is refused.
std::shared_ptr<FileStore> FileStore::fromFolder(std::filesystem::path root) {
    return std::make_shared<FileStore>(Key{}, std::make_unique<FolderBackend>(std::move(root)),
                                       std::vector<std::string>{"/a"});
}

FileStore::FileStore(Key, std::unique_ptr<FileBackend> backend, std::vector<std::string> volumes)
    : backend_(std::move(backend)), volumes_(std::move(volumes)) {}

// Defined here because the deleter of the backend pointer needs the complete FileBackend, which
// only this file has.
FileStore::~FileStore() = default;

size_t FileStore::nameFieldSize() const {
    std::lock_guard lock(mutex_);
    return recordSize_ - 8;
}

// Call with the lock held, as it depends on recordSize_. The last 8 bytes of a list record hold
// the attributes and the size, so a 44-byte record leaves 36 for the name: 36 characters fit, 37
// do not. A zero byte would look like the padding that follows a shorter name.
bool FileStore::nameFits(const std::string& name) const {
    return !name.empty() && name.size() <= recordSize_ - 8 &&
           name.find('\0') == std::string::npos && backend_->validName(name);
}

Reply FileStore::handle(std::span<const uint8_t> request) {
    std::lock_guard lock(mutex_);
    if (request.size() < 4) return malformed();
    const uint32_t sub = be32(request.data());
    // Bit n of the mask refuses sub-command n: 0x22 refuses read (1) and delete (5). The range
    // test comes first because shifting by the operand's width or more is undefined.
    if (sub < 32 && (faults_.refuseSubcommands >> sub) & 1u) return malformed();
    const auto operands = request.subspan(4);
    switch (sub) {
        case kOpen:
            return open(operands);
        case kRead:
            return read(operands);
        case kWrite:
            return write(operands);
        case kSeek:
            return seek(operands);
        case kClose:
            return operands.empty() ? close() : malformed();
        case kDelete:
            return remove(operands);
        case kCount:
            return operands.empty() ? count() : malformed();
        case kNextBatch:
            return operands.empty() ? nextBatch() : malformed();
        case kVolumeNames:
            return operands.empty() ? volumeNames() : malformed();
        case kFreeSpace:
            return freeSpaceReply(operands);
        default:
            return malformed();
    }
}

// Operands are a 32-bit attribute word, of which only the low half is used, then the name without
// a terminator. An existing file keeps its content and takes the new low attribute word; a missing
// one is created empty. Opening while a file is open is refused, even for the same name.
Reply FileStore::open(std::span<const uint8_t> operands) {
    if (operands.size() < 5 || operands.size() > 4 + kMaxName) return malformed();
    const auto attrLow = static_cast<uint16_t>(be32(operands.data()));
    const std::string name(operands.begin() + 4, operands.end());
    if (faults_.openRefused || openName_ || !nameFits(name)) return openCloseAnswer(false);
    if (backend_->find(name)) {
        backend_->setAttributes(name, attrLow);
    } else {
        // The full-phone fault and the file limit stand in the way of new files only; existing
        // ones can still be opened.
        if (faults_.full || backend_->fileCount() >= kMaxFiles) return openCloseAnswer(false);
        if (!backend_->put(name, {}, attrLow, 0)) return openCloseAnswer(false);
    }
    openName_ = name;
    position_ = 0;
    return openCloseAnswer(true);
}

Reply FileStore::read(std::span<const uint8_t> operands) {
    if (operands.size() != 4) return malformed();
    const uint32_t asked = be32(operands.data());
    if (asked == 0 || asked > kMaxChunk) return malformed();
    if (!openName_) return nothingToRead();
    auto bytes = backend_->read(*openName_, position_, asked);
    if (!bytes || bytes->empty()) return nothingToRead();
    // Counts only the reads that found data since setFaults, from zero: a setting of 0 shortens
    // the first such read, 2 the third. A one-byte chunk becomes empty and is answered as nothing
    // to read.
    if (readsSinceFaults_++ == faults_.shortChunkAt) bytes->pop_back();
    if (bytes->empty()) return nothingToRead();
    // Moves by what is really sent, so after a shortened chunk the next read begins with the byte
    // that was held back.
    position_ += static_cast<uint32_t>(bytes->size());
    return Reply{8, std::move(*bytes)};
}

Reply FileStore::write(std::span<const uint8_t> operands) {
    if (operands.size() < 4) return malformed();
    const uint32_t length = be32(operands.data());
    // The stated length must match the bytes that follow exactly. Checking it against kMaxChunk
    // first bounds the sum.
    if (length == 0 || length > kMaxChunk || operands.size() != 4 + length) return malformed();
    if (!openName_ || faults_.full) return Reply{8, {1}};
    // The backend ends the file behind these bytes, so writing in the middle drops the tail: 5
    // bytes at position 10 of a 100-byte file leave 15. On refusal the position stays where it
    // was.
    if (!backend_->write(*openName_, position_, operands.subspan(4))) return Reply{8, {1}};
    position_ += length;
    return Reply{8, {6}};
}

Reply FileStore::seek(std::span<const uint8_t> operands) {
    if (operands.size() != 5) return malformed();
    if (!openName_) return refusal();
    const auto file = backend_->find(*openName_);
    if (!file) return refusal();
    // The offset is signed, and the fifth operand byte chooses what it counts from: 0 the start, 1
    // the present position, 2 the end. For a 100-byte file, 0xFFFFFFF6 is -10 and from the end
    // gives position 90.
    const auto offset = static_cast<int32_t>(be32(operands.data()));
    int64_t base = 0;
    switch (operands[4]) {
        case 0:
            base = 0;
            break;
        case 1:
            base = position_;
            break;
        case 2:
            base = file->size;
            break;
        default:
            return refusal();
    }
    // Computed in 64 bits, so that neither a negative result nor one above 32 bits can wrap into
    // range. The end itself is allowed: a read there finds nothing and a write appends.
    const int64_t target = base + offset;
    if (target < 0 || target > file->size) return refusal();
    position_ = static_cast<uint32_t>(target);
    return done();
}

Reply FileStore::close() {
    if (!openName_) return openCloseAnswer(false);
    openName_.reset();
    position_ = 0;
    return openCloseAnswer(true);
}

Reply FileStore::openCloseAnswer(bool ok) const {
    Reply reply = ok ? done() : refusal();
    // Cuts the two-byte answer to the set length; the result is in the first byte, so it survives
    // in a one-byte answer.
    reply.data.resize(ackBytes_);
    return reply;
}

Reply FileStore::remove(std::span<const uint8_t> operands) {
    const std::string name(operands.begin(), operands.end());
    // The open file cannot be deleted by request, unlike in removeFile, which closes it first.
    if (!nameFits(name) || openName_ == name || !backend_->remove(name)) return refusal();
    return done();
}

// Takes a snapshot, so files added or deleted between two batches neither shift the records nor
// make the total differ from what count reported. Names that do not fit the record are left out.
void FileStore::startListing() {
    listing_.clear();
    for (auto& e : backend_->list()) {
        if (listing_.size() == kMaxFiles) break;
        if (nameFits(e.name)) listing_.push_back(std::move(e));
    }
    listed_ = 0;
    listingOpen_ = true;
}

Reply FileStore::count() {
    // Starts afresh even in the middle of a listing; the batches that follow walk the very
    // snapshot counted here.
    startListing();
    Reply reply{8, std::vector<uint8_t>(2)};
    putBe16(reply.data.data(), static_cast<uint16_t>(listing_.size()));
    return reply;
}

Reply FileStore::nextBatch() {
    if (!listingOpen_) startListing();
    const size_t largest = largestBatchLocked();
    // The set batch size is limited again here, because the record size may have grown since it
    // was set: 90 records chosen at 44 bytes become 15 at 268.
    const size_t batch = std::min(batchSize_ == 0 ? largest : std::min(batchSize_, largest),
                                  listing_.size() - listed_);
    // An empty batch tells the host that the list is over, and the next request starts a new one.
    // With 200 files and batches of 93, the replies carry 93, 93, 14 and 0 records.
    if (batch == 0) listingOpen_ = false;

    Reply reply{8, std::vector<uint8_t>(4 + batch * recordSize_, 0)};
    // The fault falsifies only the count in the header; the records that follow stay those of the
    // true batch.
    const uint16_t claimed = faults_.listCountClaim >= 0
                                 ? static_cast<uint16_t>(faults_.listCountClaim)
                                 : static_cast<uint16_t>(batch);
    putBe16(reply.data.data(), claimed);
    // The header takes 4 bytes, the count and two zeros. Each record is the zero-padded name, then
    // from its end backwards the size in 4 bytes and the two attribute words in 2 each.
    uint8_t* record = reply.data.data() + 4;
    for (size_t i = 0; i < batch; ++i, record += recordSize_) {
        const FileEntry& e = listing_[listed_ + i];
        std::copy(e.name.begin(), e.name.end(), record);  // fits: nameFits
        putBe16(record + recordSize_ - 8, e.attrLow);
        putBe16(record + recordSize_ - 6, e.attrHigh);
        putBe32(record + recordSize_ - 4, e.size);
    }
    listed_ += batch;
    return reply;
}

// Every volume name as 16-bit big-endian characters ending in a zero
// character; one more zero character ends the list.
Reply FileStore::volumeNames() const {
    // The volume "/a" alone gives 00 2F 00 61 00 00 00 00.
    Reply reply{8, {}};
    for (const auto& volume : volumes_) {
        for (unsigned char c : volume) {
            reply.data.push_back(0);
            reply.data.push_back(c);
        }
        reply.data.insert(reply.data.end(), {0, 0});
    }
    reply.data.insert(reply.data.end(), {0, 0});
    return reply;
}

// Operands: two zero bytes, then the volume's name in 16-bit characters.
Reply FileStore::freeSpaceReply(std::span<const uint8_t> operands) const {
    if (operands.size() < 2) return malformed();
    std::string name;
    // The closing zero character is optional, and an odd last byte is ignored. Volume names are
    // kept as single bytes, so a character above 0xFF is refused rather than cut down to one that
    // might match.
    for (size_t i = 2; i + 1 < operands.size(); i += 2) {
        const uint16_t c = be16(operands.data() + i);
        if (c == 0) break;
        if (c > 0xFF) return Reply{8, {1}};
        name.push_back(static_cast<char>(c));
    }
    if (std::find(volumes_.begin(), volumes_.end(), name) == volumes_.end()) return Reply{8, {1}};
    Reply reply{8, std::vector<uint8_t>(4)};
    putBe32(reply.data.data(), freeSpaceLocked());
    return reply;
}

// The host reads the free space as a signed 32-bit value: a PC folder's
// file system is shown as at most 2 GiB - 1 free.
uint32_t FileStore::freeSpaceLocked() const {
    // The override wins over the full-phone fault and is passed on without the limit below.
    if (freeOverride_) return *freeOverride_;
    if (faults_.full) return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(backend_->available(), INT32_MAX));
}

uint32_t FileStore::freeSpace() const {
    std::lock_guard lock(mutex_);
    return freeSpaceLocked();
}

bool FileStore::addFile(const std::string& name, std::span<const uint8_t> content, uint16_t attrLow,
                        uint16_t attrHigh) {
    std::lock_guard lock(mutex_);
    if (!nameFits(name)) return false;
    // Replacing a file is allowed at the file limit, since it does not raise the count. The
    // simulated faults do not apply to files placed this way.
    if (!backend_->find(name) && backend_->fileCount() >= kMaxFiles) return false;
    return backend_->put(name, content, attrLow, attrHigh);
}

// Takes no lock of its own, as the overload it calls does.
bool FileStore::addFile(const std::string& name, const std::string& content, uint16_t attrLow,
                        uint16_t attrHigh) {
    return addFile(
        name,
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(content.data()), content.size()),
        attrLow, attrHigh);
}

// Size and bytes are taken under one lock, so no request can change the file between the two
// steps.
std::optional<std::vector<uint8_t>> FileStore::content(const std::string& name) const {
    std::lock_guard lock(mutex_);
    const auto e = backend_->find(name);
    if (!e) return std::nullopt;
    return backend_->read(name, 0, e->size);
}

std::optional<FileEntry> FileStore::entry(const std::string& name) const {
    std::lock_guard lock(mutex_);
    return backend_->find(name);
}

// Applies the same name test and limit as startListing, so the result matches what a host would be
// told.
std::vector<FileEntry> FileStore::entries() const {
    std::lock_guard lock(mutex_);
    std::vector<FileEntry> out;
    for (auto& e : backend_->list()) {
        if (out.size() == kMaxFiles) break;
        if (nameFits(e.name)) out.push_back(std::move(e));
    }
    return out;
}

bool FileStore::removeFile(const std::string& name) {
    std::lock_guard lock(mutex_);
    if (openName_ == name) openName_.reset();
    return backend_->remove(name);
}

bool FileStore::fileOpen() const {
    std::lock_guard lock(mutex_);
    return openName_.has_value();
}

bool FileStore::setRecordSize(uint32_t recordSize) {
    // Leaves room for names of 36 or 260 bytes.
    if (recordSize != 44 && recordSize != 268) return false;
    std::lock_guard lock(mutex_);
    recordSize_ = recordSize;
    return true;
}

size_t FileStore::largestBatchLocked() const {
    // The 4-byte header counts against the buffer: 4092 bytes hold 93 records of 44 bytes or 15 of
    // 268.
    return (kListReplyBuffer - 4) / recordSize_;
}

size_t FileStore::largestBatch() const {
    std::lock_guard lock(mutex_);
    return largestBatchLocked();
}

bool FileStore::setBatchSize(size_t records) {
    std::lock_guard lock(mutex_);
    if (records == 0 || records > largestBatchLocked()) return false;
    batchSize_ = records;
    return true;
}

bool FileStore::setAckBytes(size_t bytes) {
    if (bytes != 1 && bytes != 2) return false;
    std::lock_guard lock(mutex_);
    ackBytes_ = bytes;
    return true;
}

// Drops what belongs to a session, the open file and the listing; files, settings and faults stay.
void FileStore::powerOff() {
    std::lock_guard lock(mutex_);
    openName_.reset();
    position_ = 0;
    listingOpen_ = false;
    listing_.clear();
    listed_ = 0;
}

void FileStore::setFreeSpaceOverride(std::optional<uint32_t> bytes) {
    std::lock_guard lock(mutex_);
    freeOverride_ = bytes;
}

void FileStore::setFaults(const FsFaults& faults) {
    std::lock_guard lock(mutex_);
    faults_ = faults;
    // Restarts the count, so the short-chunk setting is relative to this call.
    readsSinceFaults_ = 0;
}

void installFileSystem(PhoneCore& core, std::shared_ptr<FileStore> store) {
    // The power-off handler holds only a weak pointer, so it does not keep the store alive and
    // does nothing once the store is gone. It must be made before store is moved into the request
    // handler below, which shares ownership.
    core.addPowerOffHandler([weak = std::weak_ptr<FileStore>(store)] {
        if (auto s = weak.lock()) s->powerOff();
    });
    core.setHandler(0x4A, [store = std::move(store)](std::span<const uint8_t> data) {
        return store->handle(data);
    });
}

}  // namespace phonesim
