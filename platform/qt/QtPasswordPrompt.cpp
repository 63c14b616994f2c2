// The administrator password dialog of the authorization services, as a real modal Qt
// dialog.
//
// What the typed password leaves in this process:
// - The field is our own widget, not a QLineEdit: a line edit keeps the text in a QString
//   that is reallocated as it grows and an undo history holding every typed character,
//   none of which can be wiped from outside. Ours keeps the bytes in one buffer of fixed
//   size, never reallocated, wiped when a character is erased, when the answer has been
//   taken and when the dialog goes; it paints only bullets and offers no text to
//   accessibility, input methods or the clipboard.
// - The answer is a Secret, wiped when it is freed; the authorization reference keeps one
//   copy for its privileged runs and wipes it at AuthorizationFree.
// - What the toolkit keeps and we cannot reach, per key press: the xcb event (its key code,
//   from which the keyboard map gives the character), which xcb allocates and Qt frees
//   unwiped; the character decoded from it, in a small buffer on the xcb plugin's stack
//   until later calls overwrite it; and the QString that carries the character through
//   Qt's window-system and key events, which all share one buffer: we zero that buffer
//   in place when we take the character. The freed event and stack bytes stay until the
//   allocator or later calls reuse that memory, which has no bound but the process's
//   end; the downloader ends soon after the installation (or when its window closes).
//   No Qt structure keeps a reference to any of it once the key event has been handled.
#include <string.h>

#include <QDialog>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionFrame>
#include <QVBoxLayout>
#include <QWidget>

#include <vector>

#include "platform/Authorization.h"
#include "platform/MainThread.h"

namespace platform::authorization {
namespace {

// A one-line password field that holds the password only in its own wipeable buffer.
class SecretField final : public QWidget {
public:
    static constexpr size_t kCapacity = 512;  // bytes of UTF-8; more is not taken

    SecretField() {
        bytes_.reserve(kCapacity);
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_InputMethodEnabled, false);
        setAttribute(Qt::WA_KeyCompression, false);
        setCursor(Qt::IBeamCursor);
        setObjectName(QStringLiteral("password"));
    }
    ~SecretField() override { wipe(); }

    void takeInto(Secret& secret) {
        secret.assign(bytes_.data(), bytes_.size());
        wipe();
    }
    void wipe() {
        if (!bytes_.empty()) explicit_bzero(bytes_.data(), bytes_.size());
        bytes_.clear();
        characters_ = 0;
        update();
    }

    QSize sizeHint() const override {
        QStyleOptionFrame option;
        initStyleOption(&option);
        const QFontMetrics fm(font());
        return style()->sizeFromContents(QStyle::CT_LineEdit, &option,
                                         QSize(fm.averageCharWidth() * 17, fm.height() + 4), this);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        switch (event->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
            case Qt::Key_Escape:
            case Qt::Key_Tab:
            case Qt::Key_Backtab:
                event->ignore();  // the dialog's default button, its cancel, the focus chain
                return;
            case Qt::Key_Backspace:
                eraseLastCharacter();
                event->accept();
                return;
            default: break;
        }
        QString text = event->text();
        if (text.isEmpty() || event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) {
            event->ignore();
            return;
        }
        append(text);
        // The event's text shares this storage: zero it in place rather than detach a copy.
        auto* characters = const_cast<QChar*>(text.constData());
        explicit_bzero(characters, static_cast<size_t>(text.size()) * sizeof(QChar));
        event->accept();
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QStyleOptionFrame option;
        initStyleOption(&option);
        style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
        const QRect area = style()->subElementRect(QStyle::SE_LineEditContents, &option, this).adjusted(4, 0, -4, 0);
        const QChar bullet(style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, &option, this));
        painter.setPen(palette().color(QPalette::Text));
        int x = area.left();
        const int step = QFontMetrics(font()).horizontalAdvance(bullet);
        for (int i = 0; i < characters_ && x + step <= area.right(); ++i, x += step)
            painter.drawText(QRect(x, area.top(), step, area.height()), Qt::AlignVCenter, QString(bullet));
        if (hasFocus()) painter.drawLine(x + 1, area.top() + 3, x + 1, area.bottom() - 3);
    }

    void focusInEvent(QFocusEvent* event) override {
        update();
        QWidget::focusInEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override {
        update();
        QWidget::focusOutEvent(event);
    }

private:
    void initStyleOption(QStyleOptionFrame* option) const {
        option->initFrom(this);
        option->rect = contentsRect();
        option->lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, option, this);
        option->midLineWidth = 0;
        option->state |= QStyle::State_Sunken;
        option->features = QStyleOptionFrame::None;
    }

    void append(const QString& text) {
        for (QChar c : text) {
            const char32_t u = c.unicode();
            if (c.isSurrogate() || u < 0x20 || u == 0x7f) continue;  // no control characters
            char utf8[3];
            size_t n = 0;
            if (u < 0x80) {
                utf8[n++] = static_cast<char>(u);
            } else if (u < 0x800) {
                utf8[n++] = static_cast<char>(0xc0 | (u >> 6));
                utf8[n++] = static_cast<char>(0x80 | (u & 0x3f));
            } else {
                utf8[n++] = static_cast<char>(0xe0 | (u >> 12));
                utf8[n++] = static_cast<char>(0x80 | ((u >> 6) & 0x3f));
                utf8[n++] = static_cast<char>(0x80 | (u & 0x3f));
            }
            if (bytes_.size() + n <= kCapacity) {
                bytes_.insert(bytes_.end(), utf8, utf8 + n);
                ++characters_;
            }
            explicit_bzero(utf8, sizeof utf8);
        }
        update();
    }

    void eraseLastCharacter() {
        if (bytes_.empty()) return;
        size_t start = bytes_.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(bytes_[start]) & 0xc0) == 0x80) --start;
        explicit_bzero(bytes_.data() + start, bytes_.size() - start);
        bytes_.resize(start);
        --characters_;
        update();
    }

    std::vector<char> bytes_;  // capacity fixed at construction: never moved elsewhere
    int characters_ = 0;       // what the bullets show
};

PasswordAnswer runDialog(const PasswordRequest& request) {
    QDialog dialog;
    dialog.setWindowTitle(QString::fromStdString(request.words.title));
    dialog.setWindowModality(Qt::ApplicationModal);

    auto* layout = new QVBoxLayout(&dialog);
    auto* message = new QLabel(QString::fromStdString(request.words.message));
    message->setWordWrap(true);
    layout->addWidget(message);
    if (request.previousAttemptFailed) {
        auto* notice = new QLabel(QString::fromStdString(request.words.wrongPassword));
        notice->setStyleSheet(QStringLiteral("color: #c0392b;"));
        layout->addWidget(notice);
    }
    auto* fieldLabel = new QLabel(QString::fromStdString(request.words.passwordLabel));
    layout->addWidget(fieldLabel);
    auto* field = new SecretField;
    fieldLabel->setBuddy(field);  // assistive technology names the field by its label
    layout->addWidget(field);

    auto* buttons = new QDialogButtonBox;
    QPushButton* ok = buttons->addButton(QString::fromStdString(request.words.okButton), QDialogButtonBox::AcceptRole);
    buttons->addButton(QString::fromStdString(request.words.cancelButton), QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog.setMinimumWidth(360);
    field->setFocus();

    PasswordAnswer answer;
    if (dialog.exec() == QDialog::Accepted) {
        answer.cancelled = false;
        field->takeInto(answer.password);
    }
    field->wipe();
    return answer;
}

}  // namespace

PasswordAnswer askForAdministratorPassword(const PasswordRequest& request) {
    PasswordAnswer answer;
    // Widgets live on the main thread; a worker waits there for the answer.
    performOnMainThread([&] { answer = runDialog(request); }, true);
    return answer;
}

}  // namespace platform::authorization
