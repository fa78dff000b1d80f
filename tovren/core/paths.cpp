#include "paths.h"

namespace tovren {
namespace {

// The place of the last byte of text that is one of the given ones, or
// npos. A plain loop: find_last_of looks each byte up in the set with a
// call of its own, which the file list pays per file.
template <char... Cuts>
std::size_t LastOf(std::string_view text) {
    for (std::size_t i = text.size(); i > 0; --i) {
        const char c = text[i - 1];
        if (((c == Cuts) || ...)) return i - 1;
    }
    return std::string_view::npos;
}

}  // namespace

std::string PhoneToTreePath(std::string_view s, std::string_view volumeName) {
    std::string out;
    out.reserve(s.size() + 1);
    const std::size_t colonPosition = volumeName.size() + 1;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const std::size_t position = i + 1;
        if (s[i] != '/') {
            out.push_back(s[i]);
        } else if (position == 1) {
            // dropped
        } else if (position == colonPosition) {
            out += ":\\";
        } else {
            out.push_back('\\');
        }
    }
    return out;
}

std::string_view TreeDirPart(std::string_view treePath) {
    const std::size_t cut = LastOf<'\\', ':'>(treePath);
    return cut == std::string_view::npos ? std::string_view() : treePath.substr(0, cut + 1);
}

std::string TreeDirOf(std::string_view name, std::string_view volumeName) {
    std::string tree = PhoneToTreePath(name, volumeName);
    tree.resize(TreeDirPart(tree).size());
    return tree;
}

std::string TreeToPhonePath(std::string_view s) {
    std::string out = "/";
    out.reserve(s.size() + 1);
    for (const char c : s) {
        if (c == '\\') {
            out.push_back('/');
        } else if (c != ':') {
            out.push_back(c);
        }
    }
    return out;
}

std::string_view CaptionOf(std::string_view treePath) {
    const std::size_t cut = LastOf<'\\', ':'>(treePath);
    return cut == std::string_view::npos ? treePath : treePath.substr(cut + 1);
}

std::string_view PhoneCaptionOf(std::string_view phoneName) {
    // Every "/" of a phone name becomes a "\" of its tree path (or ":\", or
    // nothing for the leading one, which has no text before it anyway).
    const std::size_t cut = LastOf<'/', '\\', ':'>(phoneName);
    return cut == std::string_view::npos ? phoneName : phoneName.substr(cut + 1);
}

std::string_view ExtensionOf(std::string_view text) {
    const std::size_t cut = LastOf<'.', '\\', ':'>(text);
    if (cut == std::string_view::npos || text[cut] != '.') return {};
    return text.substr(cut);
}

std::string LowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace tovren
