// A path whose reads give a text and then fail with EIO, as a file on a failing disk would: the
// reading side of a pseudo-terminal (Linux only). The text waits in the terminal; once the
// reading thread has taken all of it and waits in a read of the path, the other side is closed,
// which ends that read with EIO. A read that comes after the close would see an end of file
// instead, so the close waits for the reader, never for a time.
#pragma once

#if !defined(_WIN32)

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

class FailingReadPath {
  public:
    explicit FailingReadPath(const std::string &text) {
        terminal_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (terminal_ < 0 || grantpt(terminal_) != 0 || unlockpt(terminal_) != 0)
            return;
        const char *name = ptsname(terminal_);
        if (name == nullptr)
            return;
        path_ = name;
        // The text is read as it was written: no echo, no line-end translation.
        termios modes{};
        if (tcgetattr(terminal_, &modes) != 0)
            return;
        modes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        modes.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
        if (tcsetattr(terminal_, TCSANOW, &modes) != 0)
            return;
        if (write(terminal_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            return;
        // The system hands what the other side wrote to the reading side later, on a worker of
        // its own: a reader that came first would wait in a read with nothing there yet, and the
        // close would end it before the text arrived. So wait until the text is there, through a
        // descriptor of our own, kept open until the end (the last close would drop the text).
        watcher_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (watcher_ < 0)
            return;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int waiting = 0;
        while (ioctl(watcher_, FIONREAD, &waiting) == 0 && waiting < static_cast<int>(text.size()) &&
               std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ready_ = waiting == static_cast<int>(text.size());
    }
    ~FailingReadPath() {
        if (terminal_ >= 0)
            close(terminal_);
        if (watcher_ >= 0)
            close(watcher_);
    }
    FailingReadPath(const FailingReadPath &) = delete;
    FailingReadPath &operator=(const FailingReadPath &) = delete;

    bool Ready() const { return ready_; }
    const std::string &Path() const { return path_; }

    // Runs `read` on this thread; the terminal is closed once this thread waits in a read of
    // the path. True when that is how the read ended (not by the time limit).
    template <typename Read> bool RunFailingRead(Read read) {
        const long reader = syscall(SYS_gettid);
        std::atomic<bool> sawWait{false};
        // Opening the path can make it this process's controlling terminal; its close must not
        // stop the test with a hang-up signal.
        struct sigaction ignore {};
        struct sigaction before {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGHUP, &ignore, &before);
        std::thread closer([&] {
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (std::chrono::steady_clock::now() < limit && !WaitsInReadOfPath(reader))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            sawWait = WaitsInReadOfPath(reader);
            close(terminal_);
            terminal_ = -1;
        });
        read();
        closer.join();
        sigaction(SIGHUP, &before, nullptr);
        return sawWait;
    }

  private:
    // The system shows a thread's system call only while the thread waits: "<number> <first
    // argument> ...", else "running". It waits for more once the text is all taken.
    bool WaitsInReadOfPath(long thread) const {
        std::ifstream state("/proc/self/task/" + std::to_string(thread) + "/syscall");
        long number = -1;
        std::string descriptor;
        if (!(state >> number >> descriptor) || number != SYS_read)
            return false;
        const int file = static_cast<int>(std::strtol(descriptor.c_str(), nullptr, 16));
        char target[256] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(file);
        const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
        if (length <= 0 || path_ != std::string(target, static_cast<size_t>(length)))
            return false;
        int waiting = -1;
        return ioctl(file, FIONREAD, &waiting) == 0 && waiting == 0;
    }

    int terminal_ = -1;
    int watcher_ = -1; // our own descriptor of the reading side
    std::string path_;
    bool ready_ = false;
};

#endif
