// Bounded queues between the render loop and a thread that reads or writes frames.
#include "host/pipeline.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace qfx::host {
namespace {

class AheadSource : public FrameSource {
 public:
  AheadSource(std::unique_ptr<FrameSource> inner, int depth)
      : inner_(std::move(inner)), depth_limit_(depth > 0 ? depth : 1) {
    width_ = inner_->width();
    height_ = inner_->height();
    rate_ = inner_->rate();
    count_ = inner_->frame_count();
    count_exact_ = inner_->count_exact();
    still_ = inner_->is_still();
    start_seconds_ = inner_->start_seconds();
    files_ = inner_->files();
    depth_ = inner_->depth();
    gap_ = inner_->gap();
  }
  ~AheadSource() override { Stop(); }

  bool Read(Frame& frame) override {
    if (!thread_.joinable()) Start();
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [&] { return !queue_.empty() || ended_ || error_; });
    if (!queue_.empty()) {
      // The caller's previous buffer goes back to the reader, saving an allocation per frame.
      if (spare_.pixels.empty()) spare_ = std::move(frame);
      frame = std::move(queue_.front());
      queue_.pop_front();
      // Damage the reader met further ahead belongs to frames not yet handed out.
      delivered_damage_ = damage_.front();
      damage_.pop_front();
      room_.notify_one();
      return true;
    }
    if (error_) std::rethrow_exception(error_);
    delivered_damage_ = damaged_;
    return false;
  }

  void SeekToFrame(int64_t index) override {
    Stop();
    inner_->SeekToFrame(index);
  }

  int damaged() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return delivered_damage_;
  }

 private:
  void Start() {
    stop_ = ended_ = false;
    error_ = nullptr;
    queue_.clear();
    damage_.clear();
    thread_ = std::thread([this] { Run(); });
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    room_.notify_all();
    if (thread_.joinable()) thread_.join();
    queue_.clear();
    damage_.clear();
  }

  void Run() {
    try {
      for (;;) {
        Frame frame;
        {
          std::unique_lock<std::mutex> lock(mutex_);
          room_.wait(lock, [&] { return stop_ || static_cast<int>(queue_.size()) < depth_limit_; });
          if (stop_) return;
          // Reuse a buffer the reader handed back, when there is one.
          if (!spare_.pixels.empty()) std::swap(frame, spare_);
        }
        const bool got = inner_->Read(frame);
        std::lock_guard<std::mutex> lock(mutex_);
        damaged_ = inner_->damaged();
        if (!got) {
          ended_ = true;
          ready_.notify_all();
          return;
        }
        queue_.push_back(std::move(frame));
        damage_.push_back(damaged_);
        ready_.notify_one();
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex_);
      error_ = std::current_exception();
      ready_.notify_all();
    }
  }

  std::unique_ptr<FrameSource> inner_;
  const int depth_limit_;
  mutable std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::deque<Frame> queue_;
  std::deque<int> damage_;  // the reader's damage count when each queued frame was read
  Frame spare_;
  std::thread thread_;
  bool stop_ = false, ended_ = false;
  int damaged_ = 0;           // as the reader last saw it
  int delivered_damage_ = 0;  // as it stood when the last frame handed out was read
  std::exception_ptr error_;
};

class BehindSink : public FrameSink {
 public:
  BehindSink(std::unique_ptr<FrameSink> inner, int depth)
      : inner_(std::move(inner)), depth_limit_(depth > 0 ? depth : 1) {
    thread_ = std::thread([this] { Run(); });
  }
  ~BehindSink() override {
    // Abandoned (an error or an interruption): what waits is dropped, and the inner sink
    // removes what it had started.
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.clear();
      closing_ = true;
    }
    ready_.notify_all();
    if (thread_.joinable()) thread_.join();
    inner_.reset();
  }

  void Write(const Frame& frame) override { Write(Frame(frame)); }

  // The frame joins the queue as it is; a buffer the writer has finished with comes back in
  // its place, so that the caller (and the reader it hands buffers to) allocates nothing.
  void Write(Frame&& frame) override {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] { return static_cast<int>(queue_.size()) < depth_limit_ || error_; });
    if (error_) std::rethrow_exception(error_);
    queue_.push_back(std::move(frame));
    if (!free_.empty()) {
      frame = std::move(free_.back());
      free_.pop_back();
    }
    ready_.notify_one();
  }

  void Finish() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
    }
    ready_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (error_) std::rethrow_exception(error_);
    inner_->Finish();
  }

  std::string Describe() const override { return inner_->Describe(); }

 private:
  void Run() {
    for (;;) {
      Frame frame;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [&] { return !queue_.empty() || closing_; });
        if (queue_.empty()) return;
        frame = std::move(queue_.front());
        queue_.pop_front();
      }
      try {
        inner_->Write(std::move(frame));  // may leave a spent buffer behind
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        error_ = std::current_exception();
        queue_.clear();
        room_.notify_all();
        return;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      // One spare is enough: each Write takes it back.
      if (free_.empty() && !frame.pixels.empty()) free_.push_back(std::move(frame));
      room_.notify_one();
    }
  }

  std::unique_ptr<FrameSink> inner_;
  const int depth_limit_;
  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::deque<Frame> queue_;
  std::vector<Frame> free_;  // written frames whose buffers the next ones reuse
  std::thread thread_;
  bool closing_ = false;
  std::exception_ptr error_;
};

}  // namespace

std::unique_ptr<FrameSource> ReadAhead(std::unique_ptr<FrameSource> source, int depth) {
  return std::make_unique<AheadSource>(std::move(source), depth);
}

std::unique_ptr<FrameSink> WriteBehind(std::unique_ptr<FrameSink> sink, int depth) {
  return std::make_unique<BehindSink>(std::move(sink), depth);
}

}  // namespace qfx::host
