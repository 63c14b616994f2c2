// The only kind of button: an image view that shows one of its stored pictures and
// turns left clicks into calls on its superview, the downloader view. Its state is the
// picture it displays (pictures are compared by identity). Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ImageView.h"

class ImageButtonView : public platform::ImageView {
public:
    static constexpr int32_t kPushButton = 1;
    static constexpr int32_t kCheckBox = 2;

    using platform::ImageView::ImageView;

    void drawRect(platform::Rect dirtyRect) override;
    void mouseDown(const platform::Event& event) override;
    void mouseUp(const platform::Event& event) override;
    // YES only for a check box that shows its normal (ticked) picture.
    bool getStatus() const;

    int32_t iType() const { return iType_; }
    void setIType(int32_t type);
    const std::string& imageName() const { return imageName_; }
    void setImageName(std::string name);
    // None of these changes the displayed picture.
    const std::shared_ptr<platform::Image>& normalImage() const { return normalImage_; }
    void setNormalImage(std::shared_ptr<platform::Image> image) { normalImage_ = std::move(image); }
    const std::shared_ptr<platform::Image>& deepImage() const { return deepImage_; }
    void setDeepImage(std::shared_ptr<platform::Image> image) { deepImage_ = std::move(image); }
    const std::shared_ptr<platform::Image>& grayImage() const { return grayImage_; }
    void setGrayImage(std::shared_ptr<platform::Image> image) { grayImage_ = std::move(image); }

    platform::AccessibilityRole accessibilityRole() const override;
    bool accessibilityChecked() const override { return getStatus(); }

private:
    bool showsGrayImage() const { return image() == grayImage_; }
    void pushButtonUp(const platform::Event& event);
    void checkBoxUp(const platform::Event& event);

    int32_t iType_ = 0;
    std::string imageName_;
    std::shared_ptr<platform::Image> normalImage_;
    std::shared_ptr<platform::Image> deepImage_;
    std::shared_ptr<platform::Image> grayImage_;
};
