// SPDX-License-Identifier: Apache-2.0
#include "DecryptAhead.h"

#include "ZipDecrypter.h"

#include <QFile>

#include <cstring>

DecryptAhead::DecryptAhead(QFile* file, qint64 inputLeft, std::unique_ptr<ZipDecrypter> decrypter)
    : m_file(file)
    , m_inputLeft(inputLeft)
    , m_decrypter(std::move(decrypter))
{
    m_thread = std::thread(&DecryptAhead::run, this);
}

DecryptAhead::~DecryptAhead()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void DecryptAhead::run()
{
    for (;;) {
        std::unique_ptr<char[]> bytes;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return m_stop || !m_free.empty() || m_blocks < kBlocksAhead; });
            if (m_stop)
                return;
            if (!m_free.empty()) {
                bytes = std::move(m_free.back());
                m_free.pop_back();
            }
        }
        const qint64 wanted = qMin(kBlockSize, m_inputLeft);
        // Blocks are made as they are first needed, no larger than what is
        // left, which only shrinks: an entry a little larger than one block
        // costs no more memory than it needs.
        if (!bytes && wanted > 0) {
            bytes.reset(new char[size_t(wanted)]);
            ++m_blocks;
        }
        const qint64 got = wanted > 0 ? m_file->read(bytes.get(), wanted) : 0;
        if (got > 0) {
            m_inputLeft -= got;
            m_decrypter->decrypt(bytes.get(), got);
        }
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (got > 0) {
                m_ready.push_back(Block{std::move(bytes), got});
            } else {
                m_ended = true;
                m_endResult = got < 0 ? -1 : 0;
            }
            wake = m_readerStarved && m_onReady;
            m_readerStarved = false;
        }
        m_changed.notify_all();
        if (wake)
            m_onReady();
        if (got <= 0)
            return;
    }
}

void DecryptAhead::setOnReady(std::function<void()> onReady)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onReady = std::move(onReady);
}

qint64 DecryptAhead::read(char* data, qint64 maxSize, bool wait)
{
    if (maxSize <= 0)
        return 0;
    if (m_currentPos == m_current.size) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_current.bytes) {
            m_free.push_back(std::move(m_current.bytes));
            m_changed.notify_all();
        }
        m_current = Block();
        m_currentPos = 0;
        if (!wait && m_ready.empty() && !m_ended) {
            m_readerStarved = true;
            return kNothingReady;
        }
        m_changed.wait(lock, [this] { return !m_ready.empty() || m_ended; });
        if (m_ready.empty())
            return m_endResult;
        m_current = std::move(m_ready.front());
        m_ready.pop_front();
    }
    const qint64 part = qMin(maxSize, m_current.size - m_currentPos);
    std::memcpy(data, m_current.bytes.get() + m_currentPos, size_t(part));
    m_currentPos += part;
    return part;
}
