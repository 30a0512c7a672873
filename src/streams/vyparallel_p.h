#ifndef VYPARALLEL_P_H
#define VYPARALLEL_P_H

// Compression on several threads for codecs whose library has none of its
// own (deflate, bzip2): the input is cut into blocks, each compressed on a
// worker, and the results are handed out in input order through the filter
// buffer protocol. The caller's thread only copies bytes, so it can go on
// producing input while the workers compress.

#include <QByteArray>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class VyParallelEncoder
{
public:
    struct Block
    {
        QByteArray input;
        QByteArray dictionary; // the input just before this block
        QByteArray output;
        bool last = false;
        bool ok = false;
        bool done = false;
    };
    // Runs on a worker: compresses block.input into block.output; false on a
    // codec failure.
    using Job = std::function<bool(Block &)>;

    enum Status { NeedInput, OutputFull, Finished, Failed };

    VyParallelEncoder(int threads, int blockSize, int dictionarySize, Job job);
    ~VyParallelEncoder();

    VyParallelEncoder(const VyParallelEncoder &) = delete;
    VyParallelEncoder &operator=(const VyParallelEncoder &) = delete;

    /// Takes what input it can and hands out finished output; with @p finish
    /// it ends the stream and returns Finished once every byte is out.
    Status step(const char *&in, unsigned &inAvail, char *&out, unsigned &outAvail, bool finish);

private:
    void submit(bool last);
    void waitForOldest();
    void work();

    const int m_blockSize;
    const int m_dictionarySize;
    const size_t m_maxInFlight;
    const Job m_job;

    QByteArray m_current; // input gathered for the next block
    QByteArray m_previousTail;
    bool m_lastSubmitted = false;
    std::shared_ptr<Block> m_draining;
    int m_drainPos = 0;

    std::mutex m_mutex;
    std::condition_variable m_workReady;
    std::condition_variable m_blockDone;
    std::deque<std::shared_ptr<Block>> m_inFlight; // in input order
    std::deque<std::shared_ptr<Block>> m_todo;
    bool m_stop = false;
    std::vector<std::thread> m_workers;
};

#endif
