/*
 * Turns a folder id, a depth and two bit masks into the request path of a folder listing. A caller
 * can take the masks from masks_of_kind and pass them to listing_path, which decides whether the
 * root is meant and has listing_query_items spell out the fields. Each set bit selects one row of
 * a table, and the row order fixes the order in the query.
 */
#include "api/listing_query.h"

#include "api/model/pseudo_folders.h"

namespace {

struct item {
    std::uint32_t bit;
    const char* name;
};

constexpr std::uint32_t files_bit = 0x400;
constexpr std::uint32_t owner_bit = 0x2000;
constexpr std::uint32_t flags_bit = 0x4000;

// 0x400 has no row here because it stands for "folder.files", which must follow all folder fields
// and is added separately.
const item folder_items[] = {
    {0x1, "folder.id"},           {0x2, "folder.name"},           {0x4, "folder.parent_id"},
    {0x8, "folder.can_read"},     {0x10, "folder.can_download"},  {0x20, "folder.can_write"},
    {0x40, "folder.can_edit"},    {0x80, "folder.can_delete"},    {0x100, "folder.can_share"},
    {0x200, "folder.folders"},    {0x800, "folder.creation"},     {0x1000, "folder.modification"},
    {owner_bit, "folder.owner_id"}, {flags_bit, "folder.flags"},  {0x8000, "folder.path"},
    {0x10000, "folder.size"},     {0x20000, "folder.nb_d_folders"},
};

// These bits are numbered independently of the folder bits: 0x800 is the guid here but the
// creation date above.
const item file_items[] = {
    {0x1, "file.id"},            {0x800, "file.guid"},        {0x2, "file.name"},
    {0x4, "file.parent_id"},     {0x8, "file.size"},          {0x10, "file.hash"},
    {0x20, "file.can_download"}, {0x40, "file.can_write"},    {0x80, "file.can_edit"},
    {0x100, "file.can_delete"},  {0x200, "file.can_share"},   {0x400, "file.modification"},
    {0x1000, "file.creation"},
};

void append(std::string& out, const char* name) {
    if (!out.empty()) out += ',';
    out += name;
}

}  // namespace

listing_masks masks_of_kind(int kind) {
    switch (kind) {
    // 0x3FFF is the default 0x7FF plus 0x800, 0x1000 and 0x2000, the two dates and the owner. The
    // file mask gains 0x1000, the creation date.
    case 1: return {0x3FFF, 0x1FFF};
    case 2: return {0x3FFFF, 0x1FFF};
    default: return {0x7FF, 0xFFF};
    }
}

std::string listing_query_items(std::uint32_t folder_mask, std::uint32_t file_mask,
                                bool root_listing) {
    // A root listing with folder mask 0x1 becomes 0x6001 and gives
    // "folder.id,folder.owner_id,folder.flags".
    if (root_listing) folder_mask |= owner_bit | flags_bit;
    std::string out;
    for (const item& i : folder_items)
        if (folder_mask & i.bit) append(out, i.name);
    if (folder_mask & files_bit) {
        append(out, "folder.files");
        for (const item& i : file_items)
            if (file_mask & i.bit) append(out, i.name);
    }
    return out;
}

std::string listing_path(std::int64_t folder_id, int depth, std::uint32_t folder_mask,
                         std::uint32_t file_mask) {
    const bool root_listing = platform_folder_id(folder_id) == 0;
    std::string path = root_listing ? "/api/folders?depth=" + std::to_string(depth)
                                    : "/api/folder/" + std::to_string(folder_id) +
                                          "?depth=" + std::to_string(depth);
    const std::string items = listing_query_items(folder_mask, file_mask, root_listing);
    // Only a listing below the root can arrive here without items, since the root forces two.
    if (!items.empty()) path += "&_query=" + items;
    return path;
}
