// Shows a platform::ProgressIndicator: a slim rounded bar. A QProgressBar underneath,
// so assistive technology reads its value.
#pragma once

#include <QProgressBar>

#include "platform/ProgressIndicator.h"

namespace platform {

class QtProgressBar : public QProgressBar {
public:
    explicit QtProgressBar(QWidget* parent);
    void syncFrom(const ProgressIndicator& indicator);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double fraction_ = 0;
    bool indeterminate_ = false;
};

}  // namespace platform
