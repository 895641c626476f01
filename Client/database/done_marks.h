#pragma once

// Events settled for good wait here to reach config.db together, since each row written on its
// own costs the disk a flush. A mark is added only once its change was carried out, and every
// use of config.db writes the waiting marks first: a read never misses one, and no later write
// of the same row is overturned by it. Marks lost with the process only make their changes run
// once more; nothing counts as done before it is.

#include <QDateTime>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

struct done_mark {
    std::int64_t event_id = 0;
    int task_id = 0;
    int retries = 0;
    QDateTime last_try;
    // The other tasks when the mark was made: those without a row of the event get it done too.
    std::vector<int> other_tasks;
};

class done_marks {
public:
    // The number of marks waiting, this one included.
    std::size_t add(done_mark mark);
    std::vector<done_mark> take();
    // Marks whose write failed go back in front of any added meanwhile.
    void put_back(std::vector<done_mark> marks);
    bool empty() const;

private:
    mutable std::mutex mutex_;
    std::vector<done_mark> marks_;
};
