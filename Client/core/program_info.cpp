#include "core/program_info.h"

#include "platform/system_info.h"

#include <QCoreApplication>
#include <QDir>
#include <QString>

#include <boost/date_time/c_time.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <ctime>
#include <locale>
#include <sstream>

std::string application_dir() {
    if (QCoreApplication::instance() == nullptr)
        return std::string();  // no folder known: never "/" by accident
    return QDir::toNativeSeparators(QCoreApplication::applicationDirPath() + QLatin1Char('/'))
        .toStdString();
}

std::string application_file_path() {
    if (QCoreApplication::instance() == nullptr)
        return std::string();
    return QDir::toNativeSeparators(QCoreApplication::applicationFilePath()).toStdString();
}

std::string computer_name() { return plat::computer_name().toStdString(); }

std::string format_current_time(std::string format) {
    // Every log line comes here. Each thread keeps its stream and facet, and the last text:
    // within one second and for one format the text cannot change.
    struct cache {
        bool ready = false;
        std::time_t second = 0;
        std::string format;
        std::string text;
        std::ostringstream out;
    };
    thread_local cache last;

    const std::time_t now = std::time(nullptr);
    if (last.ready && now == last.second && format == last.format)
        return last.text;

    // Throws std::runtime_error("could not convert calendar time to local time") when the
    // local time cannot be computed.
    std::tm local{};
    boost::date_time::c_time::localtime(&now, &local);
    const boost::posix_time::ptime time = boost::posix_time::ptime_from_tm(local);

    if (!last.ready || format != last.format) {
        last.out.imbue(std::locale(std::locale::classic(),
                                   new boost::posix_time::time_facet(format.c_str())));
        last.format = format;
    }
    last.out.str(std::string());
    last.out.clear();
    last.out << time;
    last.text = last.out.str();
    last.second = now;
    last.ready = true;
    return last.text;
}

double percentage(std::uint64_t total, std::uint64_t part) {
    // A share of a file: the bytes that moved for it can exceed its size (the records that
    // frame a small upload), and an empty file moved is all of it.
    if (total == 0 || part >= total) return 100.0;
    return static_cast<double>(part) / static_cast<double>(total) * 100.0;
}
