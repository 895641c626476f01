// The engine as a process of its own, for the tests that stop it hard: it starts the way the
// application does, on the databases and settings of the environment it inherits, and runs
// until it is killed.

#include "core/seam.h"
#include "core/translations.h"
#include "engine/applicationinitialisation.h"
#include "engine/engine_seams.h"
#include "gui/foundation/platform_mapper_tree_builder.h"

#include <QCoreApplication>

#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    translations::instance()->load();
    install_engine_seams();
    seam<remote_tree_builder>::install(std::make_shared<platform_mapper_tree_builder>());
    bool report_error = false;
    if (!applicationinitialisation::instance()->initialise(report_error)) {
        std::fprintf(stderr, "start-up failed\n");
        return 1;
    }
    std::printf("started\n");
    std::fflush(stdout);
    return app.exec();
}
