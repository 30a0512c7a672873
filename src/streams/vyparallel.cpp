/*
 * Cuts a byte stream into blocks, runs the job on them in worker threads and returns the results
 * in input order. The calling thread gathers input in step; submit puts each block on two lists,
 * the workers take from m_todo, and step drains m_inFlight from its front, so the order holds
 * whichever worker ends first. The mutex guards both lists and the done flags, while the gathering
 * and draining members belong to the calling thread.
 */
#include "vyparallel_p.h"

#include <cstring>

VyParallelEncoder::VyParallelEncoder(int threads, int blockSize, int dictionarySize, Job job)
    : m_blockSize(blockSize)
    , m_dictionarySize(dictionarySize)
    // Two blocks per worker keep every worker busy while the oldest result
    // is handed out, and bound the memory.
    , m_maxInFlight(size_t(2 * threads))
    , m_job(std::move(job))
{
    m_current.reserve(m_blockSize);
    m_workers.reserve(size_t(threads));
    for (int i = 0; i < threads; ++i)
        m_workers.emplace_back([this] { work(); });
}

VyParallelEncoder::~VyParallelEncoder()
{
    {
        // Set under the lock, so that a worker between testing the condition and falling asleep
        // cannot miss the wake-up.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_workReady.notify_all();
    for (std::thread &t : m_workers)
        t.join();
}

void VyParallelEncoder::work()
{
    for (;;) {
        std::shared_ptr<Block> block;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_workReady.wait(lock, [this] { return m_stop || !m_todo.empty(); });
            // Stopping wins over queued work: blocks left in m_todo are not compressed, but a job
            // already running ends before join returns.
            if (m_stop)
                return;
            block = m_todo.front();
            m_todo.pop_front();
        }
        // Runs without the lock so that blocks are compressed side by side; step does not read the
        // output before done is set.
        const bool ok = m_job(*block);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            block->ok = ok;
            block->done = true;
        }
        m_blockDone.notify_all();
    }
}

void VyParallelEncoder::submit(bool last)
{
    // Not make_shared: its type tag would be exported from the library.
    std::shared_ptr<Block> block(new Block);
    block->input = m_current;
    block->dictionary = m_previousTail;
    block->last = last;
    if (m_dictionarySize > 0)
        m_previousTail = m_current.right(m_dictionarySize);
    m_current.clear();
    m_current.reserve(m_blockSize);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_inFlight.push_back(block);
        m_todo.push_back(block);
    }
    m_workReady.notify_one();
}

void VyParallelEncoder::waitForOldest()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_blockDone.wait(lock, [this] { return m_inFlight.front()->done; });
}

VyParallelEncoder::Status VyParallelEncoder::step(
    const char *&in, unsigned &inAvail, char *&out, unsigned &outAvail, bool finish)
{
    for (;;) {
        if (!m_draining) {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_inFlight.empty() && m_inFlight.front()->done) {
                m_draining = m_inFlight.front();
                m_inFlight.pop_front();
                m_drainPos = 0;
                if (!m_draining->ok)
                    return Failed;
            }
        }
        if (m_draining) {
            const unsigned rest = unsigned(m_draining->output.size() - m_drainPos);
            const unsigned n = qMin(rest, outAvail);
            memcpy(out, m_draining->output.constData() + m_drainPos, n);
            out += n;
            outAvail -= n;
            m_drainPos += int(n);
            if (n < rest)
                return OutputFull;
            m_draining.reset();
            continue;
        }
        if (inAvail > 0) {
            // The size is read without the lock because the calling thread alone pushes to and
            // pops from m_inFlight.
            if (m_inFlight.size() >= m_maxInFlight) {
                waitForOldest();
                continue;
            }
            const unsigned n = qMin(inAvail, unsigned(m_blockSize - m_current.size()));
            m_current.append(in, int(n));
            in += n;
            inAvail -= n;
            // A block that fills up is not marked last, as more input may follow: 200 bytes in
            // blocks of 100 give two full blocks and an empty last one.
            if (m_current.size() == m_blockSize)
                submit(false);
            continue;
        }
        if (!finish)
            return NeedInput;
        if (!m_lastSubmitted) {
            // Also for an empty stream: the codec still writes its end.
            submit(true);
            m_lastSubmitted = true;
            continue;
        }
        if (m_inFlight.empty())
            return Finished;
        waitForOldest();
    }
}
