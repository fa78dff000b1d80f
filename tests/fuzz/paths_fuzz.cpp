// libFuzzer: the path helpers and PC names over arbitrary phone bytes. The
// first input byte is the volume name's length (taken from the front of the
// rest); the remainder is a phone name.
#include <string>
#include <string_view>

#include "codepage.h"
#include "paths.h"
#include "pc_names.h"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

bool endsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t volumeLength = std::min<size_t>(data[0] % 16, rest.size());
    const std::string_view volume = rest.substr(0, volumeLength);
    const std::string_view name = rest.substr(volumeLength);

    // Tree form: no "/" is left, and at most one grows into ":\".
    const std::string tree = tovren::PhoneToTreePath(name, volume);
    check(tree.find('/') == std::string::npos);
    check(tree.size() <= name.size() + 1);

    // The directory part is a prefix of the tree form, ending where a
    // separator ends, and the caption is what follows it.
    const std::string dir = tovren::TreeDirOf(name, volume);
    check(tree.compare(0, dir.size(), dir) == 0);
    check(dir.empty() || dir.back() == '\\' || dir.back() == ':');
    const std::string_view caption = tovren::CaptionOf(tree);
    check(dir.size() + caption.size() == tree.size());
    check(caption.find_first_of("\\:") == std::string_view::npos);

    // Back to the phone's form: "/" first, without "\" or ":".
    const std::string phone = tovren::TreeToPhonePath(name);
    check(!phone.empty() && phone[0] == '/');
    check(phone.find_first_of("\\:") == std::string::npos);

    const std::string_view extension = tovren::ExtensionOf(caption);
    check(extension.empty() || (extension[0] == '.' && endsWith(caption, extension)));
    check(tovren::LowerAscii(name).size() == name.size());

    // PC names stay one plain name inside the folder they are put in.
    for (const auto& pcName : {tovren::DownloadName(caption), tovren::TempCopyName(caption)}) {
        if (!pcName) continue;
        check(tovren::IsSafeFileName(caption));
        check(!pcName->empty() && *pcName != "." && *pcName != "..");
        check(pcName->find('/') == std::string::npos);
        check(pcName->find('\0') == std::string::npos);
        check(tovren::Utf8ToWindows1252(*pcName).has_value());
    }
    const std::string temp = tovren::TempFileName(caption);
    check(temp.compare(0, caption.size(), caption) == 0);

    // Display text goes back to the same bytes.
    check(tovren::Utf8ToWindows1252(tovren::Windows1252ToUtf8(name)) == std::string(name));
    return 0;
}
