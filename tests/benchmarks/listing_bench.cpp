// Reading a whole-account listing (50,000 folders, 500,000 files) into tree nodes, against a
// bare parse of the same bytes with the same JSON library. Each run is a child process, so
// that its peak resident size is its own.
//
//   listing_bench [repetitions]
#include "bench_stats.h"
#include "api/model/fileinfo.h"
#include "api/model/folderinfo.h"
#include "api/node_readers.h"
#include "bench_support.h"

#include <QByteArray>
#include <QJsonDocument>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int folder_count = 50000;
// Multiplied by folder_count, this is the number of files main expects read_nodes to count.
constexpr int files_per_folder = 10;

// Builds the JSON as text, one level of folders under a root, each with its own files. It runs
// once in main, outside the measured children.
QByteArray listing() {
    std::string text = R"({"id":1,"parent_id":0,"name":"root","path":"/","flags":6,"content":{"folders":[)";
    std::int64_t id = 4294967296;  // ids above 2^32
    for (int f = 0; f < folder_count; ++f) {
        // Folders and files draw from one counter, raised before use: the first folder gets
        // 4294967297, its ten files the next ten numbers, and the second folder 4294967308.
        const std::int64_t folder_id = ++id;
        text += (f ? "," : "") + std::string(R"({"id":)") + std::to_string(folder_id) +
                R"(,"parent_id":1,"name":"Folder )" + std::to_string(f) +
                R"(","can_read":true,"can_write":true,"can_delete":true,"flags":0,"nb_d_folders":0,)"
                R"("size":123456,"modification":"2024-05-01T10:20:30+00:00","owner_id":"42",)"
                R"("path":"/1/","content":{"folders":[],"files":[)";
        for (int i = 0; i < files_per_folder; ++i) {
            const std::int64_t file_id = ++id;
            text += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(file_id) +
                    R"(,"guid":"g)" + std::to_string(file_id) + R"(","parent_id":)" +
                    std::to_string(folder_id) + R"(,"name":"file )" + std::to_string(i) +
                    R"(.txt","hash":"0cc175b9c0f1b6a831c399e269772661","size":1048576,)"
                    R"("can_download":true,"can_write":true,"modification":"2024-05-01T10:20:30+00:00",)"
                    R"("creation":"2024-05-01T10:20:30Z","lock":{}})";
        }
        // Closes the folder's files array, its content and the folder itself, in that order.
        text += "]}}";
    }
    text += "],\"files\":[]}}";
    return QByteArray::fromStdString(text);
}

// Returns a value taken from the document, so the parse has a result that is used.
std::size_t bare_parse(const QByteArray& bytes) {
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    return document.isObject() ? 1 : 0;
}

// The parsed document stays alive while the nodes are built, so the peak memory covers both at
// once. Counting the files of the root's direct folders is enough, as the listing nests no deeper.
std::size_t read_nodes(const QByteArray& bytes) {
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    const auto root = jsonparsing::get_folder_node(document.object(), nullptr);
    std::size_t files = 0;
    for (const FolderInfo* folder : root->folders) files += folder->files.size();
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const QByteArray bytes = listing();
    std::printf("listing: %d folders, %d files, %.1f MiB of JSON\n", folder_count,
                folder_count * files_per_folder, bytes.size() / 1048576.0);
    std::vector<double> parse_s, nodes_s, parse_kib, nodes_kib;
    std::size_t files = 0;
    for (int i = 0; i < repetitions; ++i) {
        // Parse and read take turns, so a drift in the machine's load touches both series.
        const bench::child_sample p = bench::in_child([&] { return static_cast<long>(bare_parse(bytes)); });
        const bench::child_sample n = bench::in_child([&] { return static_cast<long>(read_nodes(bytes)); });
        parse_s.push_back(p.seconds);
        nodes_s.push_back(n.seconds);
        parse_kib.push_back(static_cast<double>(p.peak_kib));
        nodes_kib.push_back(static_cast<double>(n.peak_kib));
        // Overwritten by each run, so the check below looks at the count of the last one.
        files = static_cast<std::size_t>(n.count);
    }
    // A wrong count ends the program before any figure is printed, since times for an incomplete
    // tree would mean nothing.
    if (files != static_cast<std::size_t>(folder_count * files_per_folder)) {
        std::printf("wrong node count: %zu\n", files);
        return 1;
    }
    const auto [p_min, p_med] = min_median(parse_s);
    const auto [n_min, n_med] = min_median(nodes_s);
    const auto [pk_min, pk_med] = min_median(parse_kib);
    const auto [nk_min, nk_med] = min_median(nodes_kib);
    std::printf("%d runs each (child processes; peak RSS includes the %.1f MiB input)\n",
                repetitions, bytes.size() / 1048576.0);
    // The peaks are in KiB and are printed in MiB: 512000 becomes 500.
    std::printf("bare QJsonDocument parse : time min %.3f s median %.3f s, peak RSS min %.0f MiB median %.0f MiB\n",
                p_min, p_med, pk_min / 1024, pk_med / 1024);
    std::printf("parse + read into nodes : time min %.3f s median %.3f s, peak RSS min %.0f MiB median %.0f MiB\n",
                n_min, n_med, nk_min / 1024, nk_med / 1024);
    // Both peaks include the input, which pulls the memory ratio towards 1: with an input of 150
    // MiB, 400 against 800 MiB of their own gives 950/550, or 1.73, and not 2.
    std::printf("ratio nodes/bare        : time %.2f (median), peak RSS %.2f (median)\n",
                n_med / p_med, nk_med / pk_med);
    return 0;
}
