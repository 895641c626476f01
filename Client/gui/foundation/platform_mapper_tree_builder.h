#pragma once

// The folder mapper behind the engine's seam for remote trees.

#include "engine/remote_tree_builder.h"

class platform_mapper_tree_builder : public remote_tree_builder {
public:
    built build_tree(apifunctions& api, const QList<qint64>& selected_ids) override;
};
