// The worker's parameter record: filled once by its starter, then only read.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Object.h"

class ComParam : public platform::Object {
public:
    // The one way the flow makes a record: every start, continue and retry.
    static std::shared_ptr<ComParam> make(const std::string& fileurl, const std::string& filepath, int64_t istartpos) {
        auto param = std::make_shared<ComParam>();
        param->setIstartpos(istartpos);
        param->setFilepath(filepath);
        param->setFileurl(fileurl);
        return param;
    }

    int64_t istartpos() const { return istartpos_.load(); }
    void setIstartpos(int64_t v) { istartpos_.store(v); }
    std::string filepath() const {
        std::lock_guard lock(mutex_);
        return filepath_;
    }
    void setFilepath(const std::string& v) {  // copied: later changes of the caller's text stay out
        std::lock_guard lock(mutex_);
        filepath_ = v;
    }
    std::string fileurl() const {
        std::lock_guard lock(mutex_);
        return fileurl_;
    }
    void setFileurl(const std::string& v) {
        std::lock_guard lock(mutex_);
        fileurl_ = v;
    }

private:
    std::atomic<int64_t> istartpos_{0};
    mutable std::mutex mutex_;
    std::string filepath_;
    std::string fileurl_;
};
