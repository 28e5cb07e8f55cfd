// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QtGlobal>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QFile;
class ZipDecrypter;

// Reads the rest of an encrypted entry's data from its file and decrypts it
// on a thread of its own, a bounded number of blocks ahead of the reader.
// Decryption is a serial chain of about a hundred megabytes a second; ahead
// of the reader it runs while the reader's side (inflate, the web engine's
// copies) works on the block before, instead of one after the other.
//
// A reader that must not be held up (the web engine reads on its IO thread,
// which carries all of its messages) reads without waiting: when no block
// is ready it gets kNothingReady, and the ready callback is called once the
// next block (or the end) is there.
//
// From construction on the thread alone reads the file and uses the
// decrypter; read() is for one reader thread at a time. Destruction stops
// the thread (after the block it is on) and waits for it.
class DecryptAhead
{
public:
    static constexpr qint64 kBlockSize = 128 * 1024;
    static constexpr int kBlocksAhead = 4;
    // What read() returns when told not to wait and no block is ready.
    static constexpr qint64 kNothingReady = -2;

    // `file` is positioned at the first byte still to read and outlives
    // this object; `inputLeft` bytes of entry data remain in it.
    DecryptAhead(QFile* file, qint64 inputLeft, std::unique_ptr<ZipDecrypter> decrypter);
    ~DecryptAhead();

    DecryptAhead(const DecryptAhead&) = delete;
    DecryptAhead& operator=(const DecryptAhead&) = delete;

    // Called on the decrypting thread when a block or the end is ready
    // after a read that did not wait found nothing. Set before the first
    // read; it must not call back into this object.
    void setOnReady(std::function<void()> onReady);

    // Copies up to maxSize decrypted bytes into data. When nothing is ready
    // it waits for the thread, or, when `wait` is false, returns
    // kNothingReady. Returns 0 at the end of the data (also when the file
    // ended early) and -1 when reading the file failed, as a read of the
    // file would.
    qint64 read(char* data, qint64 maxSize, bool wait = true);

private:
    struct Block
    {
        std::unique_ptr<char[]> bytes;
        qint64 size = 0;
    };

    void run();

    QFile* m_file;
    qint64 m_inputLeft;
    std::unique_ptr<ZipDecrypter> m_decrypter;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Block> m_ready;                 // decrypted, in order
    std::vector<std::unique_ptr<char[]>> m_free; // for the thread to fill
    int m_blocks = 0;                          // made so far; the thread's alone
    bool m_stop = false;
    bool m_ended = false;   // the thread has read all it will
    bool m_readerStarved = false; // a read found nothing and did not wait
    std::function<void()> m_onReady;
    qint64 m_endResult = 0; // what read() returns after the last block

    // The block the reader takes bytes from; touched by the reader only.
    Block m_current;
    qint64 m_currentPos = 0;

    std::thread m_thread;
};
