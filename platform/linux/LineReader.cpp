/*
 * Cuts the bytes arriving on a descriptor into lines and emits each through lineRead. The notifier
 * triggers readAvailable(), which hands chunks to take(); line_ carries an unfinished line from
 * one chunk to the next. A receiver may call stop() from within lineRead, so both loops check
 * stopped_ again before going on.
 */
#include "platform/linux/LineReader.h"

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace meterling {

LineReader::LineReader(int fd, qsizetype maxLineBytes, QObject* parent)
    : LineSource(parent), fd_(fd), maxLineBytes_(maxLineBytes),
      notifier_(new QSocketNotifier(fd, QSocketNotifier::Read, this)) {
    connect(notifier_, &QSocketNotifier::activated, this, &LineReader::readAvailable);
}

void LineReader::stop() {
    stopped_ = true;
    notifier_->setEnabled(false);
    line_ = QByteArray();
}

void LineReader::readAvailable() {
    char chunk[64 * 1024];
    // Bounded per pass so that a flood of output cannot hold up the event loop.
    for (int pass = 0; pass < 16 && !stopped_; ++pass) {
        const ssize_t got = ::read(fd_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (got <= 0) {
            // Output that ends without a newline still gives its last line, unless that line was
            // too long.
            if (!skipping_ && !line_.isEmpty())
                emit lineRead(std::exchange(line_, QByteArray()));
            if (!stopped_) {
                stop();
                emit ended();
            }
            return;
        }
        take(chunk, got);
    }
}

void LineReader::take(const char* data, qsizetype size) {
    const char* end = data + size;
    while (data < end && !stopped_) {
        const auto* feed =
            static_cast<const char*>(std::memchr(data, '\n', static_cast<std::size_t>(end - data)));
        const char* stop = feed != nullptr ? feed : end;
        if (!skipping_) {
            // With a limit of 10, a line of 8 bytes that gains 3 is dropped whole, while one of
            // exactly 10 passes. The skipping lasts until the next newline, even across chunks.
            if (line_.size() + (stop - data) > maxLineBytes_) {
                line_.clear();
                line_.squeeze();
                skipping_ = true;
            } else {
                line_.append(data, stop - data);
            }
        }
        if (feed == nullptr)
            return;
        data = feed + 1;
        if (skipping_) {
            skipping_ = false;
            continue;
        }
        emit lineRead(std::exchange(line_, QByteArray()));
    }
}

} // namespace meterling
