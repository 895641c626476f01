#pragma once

// Which files the platform's events named since a moment: each event taken in moves the mark of
// its file. A handler that read a file's description notes the mark it saw before the read; the
// download may use that description while the mark has not moved, since any change of the file
// made since would have come as an event of its own. Files share the slots of a fixed table: a
// neighbour's event only costs the download a fresh read.
//
// Folders have marks of their own, for what the platform may hold in them: an event about a
// folder or about anything in it moves the folder's mark, and an event that may change folders
// it does not name (a folder moved or deleted, rights, commands) moves every folder's mark.

#include <atomic>
#include <cstdint>
#include <memory>

class RemoteEventEntity;

class file_event_marks {
public:
    static file_event_marks& instance();

    // An event about the file (or folder) was taken in.
    void note(std::int64_t id);
    // The event was taken in: its target's mark and the folder marks it concerns move.
    void note(const RemoteEventEntity& event);
    std::uint32_t mark(std::int64_t id) const;
    std::uint32_t folder_mark(std::int64_t folder_id) const;

private:
    file_event_marks();
    static std::size_t slot(std::int64_t id);

    std::unique_ptr<std::atomic<std::uint32_t>[]> marks_;
    std::unique_ptr<std::atomic<std::uint32_t>[]> folder_marks_;
    std::atomic<std::uint32_t> every_folder_{0};
};
