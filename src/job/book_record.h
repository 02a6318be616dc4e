// The job's progress on a book, kept as the platform's book record.
#pragma once

#include "job/download_job.h"
#include "platform/book_records.h"

namespace quelvor {

class RecordedBookProgress final : public BookProgress {
 public:
  explicit RecordedBookProgress(platform::BookRecorder& recorder) : recorder_(recorder) {}

  void book_begun(TextView address, TextView title, TextView save_folder, int episodes) override {
    recorder_.begun(address.bytes(), title.bytes(), save_folder.bytes(), episodes);
  }
  void episodes_handed_over(int count) override { recorder_.handed_over(count); }
  void book_ended(bool stopped) override { recorder_.ended(stopped); }

 private:
  platform::BookRecorder& recorder_;
};

}  // namespace quelvor
