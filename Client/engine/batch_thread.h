#pragma once

// A worker thread that runs one batch per hand-over. `run_batch()` hands it the next batch and
// `batch_done()` reports its end to the thread that owns the object; between batches the
// thread waits instead of ending, so a busy pipeline does not create and tear down a thread for
// every event. Started with QThread::start() instead, it runs a single batch and ends.
//
// The batch's inputs are set and its results read only while no batch runs: after
// `batch_done()` (or wait() for the single-batch form) and before the next `run_batch()`.

#include <QThread>

#include <condition_variable>
#include <mutex>

class batch_thread : public QThread {
    Q_OBJECT

public:
    explicit batch_thread(QObject* parent = nullptr) : QThread(parent) {}
    // Derived classes call shut_down() in their own destructor, while batch() still exists.
    ~batch_thread() override;

    // Runs the next batch, on the kept thread (started on first use).
    void run_batch();
    // Lets the batch in hand end, then ends the thread and waits for it; run_batch() starts a
    // new one afterwards.
    void shut_down();

signals:
    // A batch ended; emitted on the worker thread after everything the batch did.
    void batch_done();

protected:
    virtual void batch() = 0;

private:
    void run() final;
    // Waits for the next hand-over; false when the thread is to end.
    bool next_batch();

    std::mutex mutex_;
    std::condition_variable wake_;
    bool kept_ = false;      // run_batch() started the thread: it waits between batches
    bool pending_ = false;   // a batch was handed over and has not begun
    bool stopping_ = false;
};
