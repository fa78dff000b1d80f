// Conversions between the phone's paths (/a/mobile/picture/x.jpg) and the
// tree's paths (a:\mobile\picture\x.jpg). All texts are 8-bit phone text,
// kept byte for byte. The volume name is the zero-terminated text that
// File_VolInfo last wrote (such as "/a"); only its length matters here.
#pragma once

#include <string>
#include <string_view>

namespace tovren {

// Builds the tree form of s character by character (positions from 1): a
// "/" at position 1 is dropped; a "/" at position length(volumeName) + 1
// becomes ":\"; every other "/" becomes "\"; everything else is copied.
// With volume "/a": "/a/mobile/x.jpg" -> "a:\mobile\x.jpg", "/a" -> "a",
// "/a/" -> "a:\", "x.jpg" and "/x.jpg" -> "x.jpg".
std::string PhoneToTreePath(std::string_view s, std::string_view volumeName);

// The directory part of a tree path: up to and including its last "\" or
// ":"; empty when it has neither. "a:\x.jpg" -> "a:\".
std::string_view TreeDirPart(std::string_view treePath);

// TreeDirPart(PhoneToTreePath(name)). "/a/x.jpg" -> "a:\".
std::string TreeDirOf(std::string_view name, std::string_view volumeName);

// "/" followed by s with every "\" replaced by "/" and every ":" left out.
// "a:\mobile\x.jpg" -> "/a/mobile/x.jpg"; "a:\" -> "/a/".
std::string TreeToPhonePath(std::string_view s);

// The text after the last "\" or ":" of a tree path (all of it when it has
// neither): the caption of a file's list entry.
std::string_view CaptionOf(std::string_view treePath);

// The same caption read straight from a phone name, whatever the volume
// name: the text after its last "/", "\" or ":". Equal to
// CaptionOf(PhoneToTreePath(name, volumeName)) without building the path.
std::string_view PhoneCaptionOf(std::string_view phoneName);

// The extension of a tree-form text with its dot: from the last "." that
// has no "\" or ":" after it, to the end; empty when there is none.
std::string_view ExtensionOf(std::string_view text);

// The text with its ASCII letters A-Z lowered; other bytes unchanged.
std::string LowerAscii(std::string_view text);

}  // namespace tovren
