// PC file names made from phone file names: downloads and the temporary
// copies of opened files take the list entry's caption (the text after the
// last "\" or ":" of the tree path) as their name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovren {

// Whether a caption may name a PC file inside a chosen folder: not "", "."
// or "..", and without "/" or a zero byte. Anything else could leave the
// folder or name no file.
bool IsSafeFileName(std::string_view caption);

// The temporary copy's name for a caption (phone bytes): caption + ".gif"
// for the extension ".emp", caption + ".mid" for ".bas" (ASCII case
// ignored), else the caption. "tone.BAS" -> "tone.BAS.mid".
std::string TempFileName(std::string_view caption);

// The PC file name of a download, in UTF-8; none when the caption is not a
// safe file name.
std::optional<std::string> DownloadName(std::string_view caption);

// The PC file name of the temporary copy (TempFileName), in UTF-8; none
// when the caption is not a safe file name.
std::optional<std::string> TempCopyName(std::string_view caption);

// The phone file name part of an uploaded PC file (UTF-8): its
// Windows-1252 bytes. None when a character has no byte there, or is "\" or
// ":", which the phone's paths take as separators: the file would land under
// another file's name or in no folder's list.
std::optional<std::string> UploadName(std::string_view pcFileName);

}  // namespace tovren
