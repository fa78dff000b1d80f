// libFuzzer: file list records as File_List delivers them, built into the
// catalogue and listed. The first byte picks the volume name's length.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "catalogue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    tovren::Catalogue catalogue;
    catalogue.SetVolumeName(std::string("/abcdefgh").substr(0, data[0] % 10));
    const tovren::RefreshResult result =
        catalogue.BuildFromRecordBytes(std::span(data + 1, size - 1));
    for (const tovren::NewDirNode& node : result.nodes) {
        if (node.parent >= static_cast<std::ptrdiff_t>(result.nodes.size())) __builtin_trap();
    }
    // List every directory that the refresh entered, with its child nodes.
    for (std::size_t i = 0; i < result.nodes.size(); ++i) {
        std::vector<std::string> children;
        for (const tovren::NewDirNode& node : result.nodes) {
            if (node.parent == static_cast<std::ptrdiff_t>(i)) children.push_back(node.text);
        }
        auto entries = catalogue.ListDirectory(result.nodes[i].dirName + "\\", children);
        tovren::SortEntries(entries, static_cast<std::int32_t>(size % 5));
    }
    while (const tovren::DirItem* first = catalogue.AllFiles().first()) {
        if (!catalogue.RemoveFile(first)) __builtin_trap();
    }
    return 0;
}
