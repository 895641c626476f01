#pragma once

// The per-user configuration folder that outlives a reset of the client's data folder:
// $XDG_CONFIG_HOME/KestrovaRozur (the Windows build keeps these under the user's registry key).

#include <QString>

namespace plat {

// `name` inside that folder; the folder is not created.
QString user_config_file(const QString& name);

}  // namespace plat
