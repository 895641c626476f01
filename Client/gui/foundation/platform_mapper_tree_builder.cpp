/*
 * Runs a fresh PlatformMapper for one build and hands its tree over with a flag that is never true
 * for a null root.
 */
#include "gui/foundation/platform_mapper_tree_builder.h"

#include "api/model/folderinfo.h"
#include "gui/foundation/platformmapper.h"

remote_tree_builder::built platform_mapper_tree_builder::build_tree(apifunctions& api,
                                                                    const QList<qint64>& selected_ids) {
    PlatformMapper mapper(&api);
    built result;
    result.root.reset(mapper.buildTree(selected_ids));
    result.complete = mapper.complete() && result.root;
    return result;
}
