#include "panel/editor/PlumetAttachmentSection.h"

#include "foundation/Tasks.h"
#include "notes/LocalFiles.h"
#include "notes/PlumetStore.h"
#include "notes/PlumetStoreError.h"
#include "notes/PlumetTheme.h"
#include "panel/KeyboardReturn.h"
#include "panel/editor/FileDropReceiver.h"
#include "platform/AppActivation.h"
#include "platform/DesktopServices.h"
#include "ui/FocusMark.h"
#include "ui/PanelIcons.h"
#include "ui/PanelStyle.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

const QString PlumetAttachmentSection::downloadReturnedNothingMessage
    = QStringLiteral("Couldn't download that attachment.");
const QString PlumetAttachmentSection::downloadFailedMessage
    = QStringLiteral("Couldn't download that attachment. Check your connection and try again.");

namespace attachment_section_detail {

namespace {

QColor ink(qreal opacity) { return PanelStyle::withOpacity(PlumetTheme::ink(), opacity); }

} // namespace

// The attachment row's main button: paperclip (or spinner), file name and size line.
class OpenButton : public QAbstractButton
{
public:
    explicit OpenButton(QWidget *parent)
        : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setToolTip(QStringLiteral("Open"));
        setFocusPolicy(Qt::TabFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    void setContent(const QString &filename, const QString &sizeLine, bool busy, int spinnerStep)
    {
        m_filename = filename;
        m_sizeLine = sizeLine;
        m_busy = busy;
        m_step = spinnerStep;
        setAccessibleName(QStringLiteral("Open ") + filename);
        update();
    }
    const QString &sizeLine() const { return m_sizeLine; }

    QSize sizeHint() const override
    {
        const int lines
            = QFontMetrics(PanelStyle::font(11, QFont::Medium)).height() + QFontMetrics(PanelStyle::font(10)).height();
        return QSize(160, std::max(lines, 16));
    }
    QSize minimumSizeHint() const override { return QSize(40, sizeHint().height()); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The paperclip leads; right to left it sits at the right with the texts aligned to it.
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const auto place
            = [&](const QRectF &r) { return rtl ? QRectF(width() - r.right(), r.top(), r.width(), r.height()) : r; };
        const Qt::Alignment leading = (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
        const QRectF icon = place(QRectF(0, (height() - 12) / 2.0, 12, 12));
        if (m_busy)
            PanelIcons::drawSpinner(p, icon, ink(0.75), m_step);
        else
            PanelIcons::drawPaperclip(p, icon, ink(isEnabled() ? 0.75 : 0.4));

        const qreal x = 12 + 8;
        const QFont nameFont = PanelStyle::font(11, QFont::Medium);
        const QFont sizeFont = PanelStyle::font(10);
        const QFontMetrics nameMetrics(nameFont);
        const QFontMetrics sizeMetrics(sizeFont);
        const qreal top = (height() - nameMetrics.height() - sizeMetrics.height()) / 2.0;
        const int available = std::max(0, int(width() - x));

        p.setFont(nameFont);
        p.setPen(PlumetTheme::ink());
        p.drawText(place(QRectF(x, top, available, nameMetrics.height())), leading,
                   nameMetrics.elidedText(m_filename, Qt::ElideMiddle, available));
        p.setFont(sizeFont);
        p.setPen(ink(0.6));
        p.drawText(place(QRectF(x, top + nameMetrics.height(), available, sizeMetrics.height())), leading,
                   sizeMetrics.elidedText(m_sizeLine, Qt::ElideRight, available));
        if (hasFocus())
            FocusMark::draw(p, QRectF(rect()), 6);
    }

private:
    QString m_filename;
    QString m_sizeLine;
    bool m_busy = false;
    int m_step = 0;
};

// The rounded card behind the attachment row.
class RowFrame : public QWidget
{
public:
    explicit RowFrame(QWidget *parent)
        : QWidget(parent)
    {
    }
    void setPaper(PlumetTheme::Paper paper)
    {
        m_paper = paper;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal inset = 0.4; // half the border, so the line lies inside the shape
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 8, 8);
        p.fillPath(shape, PanelStyle::withOpacity(PlumetTheme::face(m_paper), 0.85));
        p.setPen(QPen(PanelStyle::withOpacity(PlumetTheme::edge(m_paper), 0.35), 0.8));
        p.drawPath(shape);
    }

private:
    PlumetTheme::Paper m_paper = PlumetTheme::Paper::yellow;
};

// The dashed zone shown while the note has no file, with the drop receiver laid over it.
class DropZone : public QWidget
{
public:
    explicit DropZone(QWidget *parent)
        : QWidget(parent)
        , m_receiver(new FileDropReceiver(this))
    {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        m_receiver->setAccessibleName(QStringLiteral("Attach a file"));
    }

    FileDropReceiver *receiver() const { return m_receiver; }

    void setState(PlumetTheme::Paper paper, bool targeted)
    {
        m_paper = paper;
        m_targeted = targeted;
        update();
    }
    QString text() const { return m_targeted ? QStringLiteral("Drop to attach") : QStringLiteral("Attach a file"); }

    QSize sizeHint() const override
    {
        return QSize(200, QFontMetrics(PanelStyle::font(11, QFont::Medium)).height() + 14);
    }

protected:
    void resizeEvent(QResizeEvent *) override { m_receiver->setGeometry(rect()); }

    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen border(m_targeted ? PlumetTheme::edge(m_paper) : ink(0.3), 1.0);
        border.setDashPattern({4.0, 4.0});
        p.setPen(border);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);

        const QColor tone = ink(0.7);
        // The icon leads, on the right edge right to left, and the text follows it.
        const QRectF icon = QStyle::visualRect(layoutDirection(), rect(), QRect(10, (height() - 11) / 2, 11, 11));
        // A plus inside a dashed circle.
        QPen ring(tone, 1.0);
        ring.setDashPattern({2.0, 1.6});
        p.setPen(ring);
        p.drawEllipse(icon.adjusted(0.5, 0.5, -0.5, -0.5));
        PanelIcons::drawPlus(p, icon.adjusted(3, 3, -3, -3), tone);

        p.setPen(tone);
        p.setFont(PanelStyle::font(11, QFont::Medium));
        const QRect label = QStyle::visualRect(layoutDirection(), rect(), QRect(27, 0, width() - 37, height()));
        p.setLayoutDirection(Qt::LeftToRight);
        p.drawText(label, int(QStyle::visualAlignment(layoutDirection(), Qt::AlignLeft | Qt::AlignVCenter)), text());
    }

private:
    FileDropReceiver *m_receiver;
    PlumetTheme::Paper m_paper = PlumetTheme::Paper::yellow;
    bool m_targeted = false;
};

} // namespace attachment_section_detail

using namespace attachment_section_detail;

namespace {

// While a modal chooser is open the application must be able to come to the front: it turns
// regular for the time and returns to accessory afterwards when that is what it was.
class ModalPolicyScope
{
public:
    ModalPolicyScope()
        : m_before(AppActivation::shared().policy())
    {
        AppActivation::shared().setPolicy(ActivationPolicy::Regular);
        AppActivation::shared().activateIgnoringOtherApps();
    }
    ~ModalPolicyScope()
    {
        if (m_before == ActivationPolicy::Accessory)
            AppActivation::shared().setPolicy(ActivationPolicy::Accessory);
    }
    ModalPolicyScope(const ModalPolicyScope &) = delete;
    ModalPolicyScope &operator=(const ModalPolicyScope &) = delete;

private:
    ActivationPolicy m_before;
};

QString startFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

// Closes the pop-ups a dialog leaves open as it closes. Its file name's completer lists what matches
// in a pop-up of its own, which Return does not close when it accepts the name: that pop-up lives on
// until the dialog is deleted, and while any pop-up is open Qt takes the window the keyboard goes
// to for no active window, so no control of the panel would have the keyboard after it.
void closePopupsOf(const QWidget *dialog)
{
    while (QWidget *popup = QApplication::activePopupWidget()) {
        // The completer's pop-up has no parent; it sends its focus to the name field.
        const QWidget *owner = popup->parentWidget() ? popup->parentWidget() : popup->focusProxy();
        if (!owner || (owner != dialog && !dialog->isAncestorOf(owner)))
            return;
        popup->close();
        if (QApplication::activePopupWidget() == popup)
            return;
    }
}

// A file dialog opened without a nested event loop; the coroutine resumes when it closes.
QCoro::Task<QString> runFileDialog(QWidget *parent, QFileDialog::AcceptMode mode, QString suggestedName)
{
    QPointer<QFileDialog> dialog = new QFileDialog(parent ? parent->window() : nullptr);
    dialog->setWindowModality(Qt::ApplicationModal);
    // The note panel stays on top of other windows; the chooser must come above it.
    dialog->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    dialog->setAcceptMode(mode);
    if (mode == QFileDialog::AcceptOpen) {
        dialog->setWindowTitle(QStringLiteral("Attach a File"));
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setDirectory(startFolder());
    } else {
        dialog->setWindowTitle(QStringLiteral("Save a Copy"));
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->setDirectory(startFolder());
        dialog->selectFile(suggestedName);
    }
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    if (!dialog)
        co_return QString();
    closePopupsOf(dialog);
    const QStringList files = dialog->selectedFiles();
    dialog->deleteLater();
    if (result != QDialog::Accepted || files.isEmpty())
        co_return QString();
    co_return files.first();
}

} // namespace

PlumetAttachmentSection::PlumetAttachmentSection(PlumetStore *store, const Plumet &plumet, Downloader download,
                                                 Choosers choosers, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_plumet(plumet)
    , m_download(std::move(download))
    , m_chooseFile(std::move(choosers.chooseFile))
    , m_chooseDestination(std::move(choosers.chooseDestination))
{
    if (!m_chooseFile)
        m_chooseFile = [](QWidget *owner) { return runFileDialog(owner, QFileDialog::AcceptOpen, QString()); };
    if (!m_chooseDestination)
        m_chooseDestination
            = [](QWidget *owner, const QString &name) { return runFileDialog(owner, QFileDialog::AcceptSave, name); };

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack);
    m_stack->addWidget(buildRow());
    m_stack->addWidget(buildDropZone());
    layout->addWidget(buildErrorLabel());

    m_spinnerTimer = new QTimer(this);
    m_spinnerTimer->setInterval(80);
    connect(m_spinnerTimer, &QTimer::timeout, this, [this] {
        m_spinnerStep = (m_spinnerStep + 1) % 12;
        refresh();
    });

    if (m_store) {
        connect(m_store, &PlumetStore::plumetsChanged, this, [this] {
            if (const auto current = m_store->plumet(m_plumet.id))
                setPlumet(*current);
        });
    }
    refresh();
}

// With a file: the row.
QWidget *PlumetAttachmentSection::buildRow()
{
    auto *frame = new RowFrame(m_stack);
    m_row = frame;
    auto *rowLayout = new QHBoxLayout(frame);
    rowLayout->setContentsMargins(10, 7, 10, 7);
    rowLayout->setSpacing(8);
    m_openButton = new OpenButton(frame);
    rowLayout->addWidget(m_openButton, 1);
    rowLayout->addWidget(buildMenuButton(frame), 0);
    m_menuButton->setMenu(buildMenu());
    connect(m_openButton, &QAbstractButton::clicked, this,
            [this] { Tasks::start(this, openAttachment(), QStringLiteral("Open attachment")); });
    return frame;
}

QToolButton *PlumetAttachmentSection::buildMenuButton(QWidget *row)
{
    m_menuButton = new QToolButton(row);
    m_menuButton->setAutoRaise(true);
    m_menuButton->setPopupMode(QToolButton::InstantPopup);
    m_menuButton->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_menuButton->setFocusPolicy(Qt::TabFocus);
    m_menuButton->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 0; }"
                                               "QToolButton:focus { border: 2px solid %1; border-radius: 6px; }"
                                               "QToolButton::menu-indicator { image: none; width: 0; }")
                                    .arg(FocusMark::colour().name()));
    m_menuButton->setCursor(Qt::PointingHandCursor);
    m_menuButton->setAccessibleName(QStringLiteral("Attachment actions"));
    m_menuButton->setToolTip(QStringLiteral("More"));
    QPixmap pixmap(32, 32);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    PanelIcons::drawEllipsis(p, QRectF(2, 2, 12, 12), PanelStyle::withOpacity(PlumetTheme::ink(), 0.65));
    p.end();
    m_menuButton->setIcon(QIcon(pixmap));
    m_menuButton->setIconSize(QSize(16, 16));
    return m_menuButton;
}

QMenu *PlumetAttachmentSection::buildMenu()
{
    m_menu = new QMenu(m_menuButton);
    m_menu->addAction(QStringLiteral("Open"), this,
                      [this] { Tasks::start(this, openAttachment(), QStringLiteral("Open attachment")); });
    m_menu->addAction(QStringLiteral("Show in Folder"), this,
                      [this] { Tasks::start(this, revealAttachment(), QStringLiteral("Show attachment")); });
    m_menu->addAction(QStringLiteral("Save a Copy\u2026"), this,
                      [this] { Tasks::start(this, saveAttachmentCopy(), QStringLiteral("Save attachment copy")); });
    m_menu->addSeparator();
    // Destructive, and marked so: the red trash before it, set apart below the others.
    QAction *remove = m_menu->addAction(PanelIcons::trashIcon(16, PanelStyle::destructive()),
                                        QStringLiteral("Remove Attachment"), this, [this] { removeAttachment(); });
    remove->setObjectName(QStringLiteral("removeAttachment"));
    return m_menu;
}

// Without a file: the drop zone.
QWidget *PlumetAttachmentSection::buildDropZone()
{
    m_dropZone = new DropZone(m_stack);
    connect(m_dropZone->receiver(), &FileDropReceiver::clicked, this,
            [this] { Tasks::start(this, pickFile(), QStringLiteral("Choose attachment")); });
    connect(m_dropZone->receiver(), &FileDropReceiver::hoverChanged, this, &PlumetAttachmentSection::setDropTargeted);
    connect(m_dropZone->receiver(), &FileDropReceiver::fileDropped, this,
            [this](const QUrl &url) { attach(url.toLocalFile()); });
    return m_dropZone;
}

QLabel *PlumetAttachmentSection::buildErrorLabel()
{
    m_errorLabel = new QLabel(this);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setFont(PanelStyle::font(10));
    // Selectable text is drawn with the Text role, plain text with WindowText: both, in every
    // colour group, or the line takes the surrounding editor's ink.
    QPalette palette = m_errorLabel->palette();
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text})
        palette.setColor(role, PanelStyle::orange());
    m_errorLabel->setPalette(palette);
    m_errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_errorLabel->hide();
    return m_errorLabel;
}

PlumetAttachmentSection::~PlumetAttachmentSection() = default;

void PlumetAttachmentSection::setPlumet(const Plumet &plumet)
{
    if (plumet == m_plumet)
        return;
    m_plumet = plumet;
    refresh();
}

QAbstractButton *PlumetAttachmentSection::openButton() const { return m_openButton; }

FileDropReceiver *PlumetAttachmentSection::dropReceiver() const { return m_dropZone->receiver(); }

QString PlumetAttachmentSection::dropZoneText() const { return m_dropZone->text(); }

QString PlumetAttachmentSection::sizeLineText() const { return m_openButton->sizeLine(); }

bool PlumetAttachmentSection::showsAttachmentRow() const { return m_stack->currentWidget() == m_row; }

void PlumetAttachmentSection::refresh()
{
    const PlumetTheme::Paper paper = PlumetTheme::paper(m_plumet);
    if (m_plumet.attachment) {
        const auto &file = *m_plumet.attachment;
        m_openButton->setContent(file.filename,
                                 m_downloading ? QStringLiteral("Downloading\u2026")
                                               : PlumetStoreError::formatFileBytes(file.sizeBytes),
                                 m_downloading, m_spinnerStep);
        m_openButton->setEnabled(!m_downloading);
        static_cast<RowFrame *>(m_row)->setPaper(paper);
        m_stack->setCurrentWidget(m_row);
    } else {
        m_dropZone->setState(paper, m_dropTargeted);
        m_stack->setCurrentWidget(m_dropZone);
    }
    if (m_downloading && m_plumet.attachment) {
        if (!m_spinnerTimer->isActive())
            m_spinnerTimer->start();
    } else {
        m_spinnerTimer->stop();
    }
    m_errorLabel->setText(m_dropError.value_or(QString()));
    m_errorLabel->setVisible(m_dropError.has_value());
}

void PlumetAttachmentSection::setDownloading(bool downloading)
{
    m_downloading = downloading;
    refresh();
}

void PlumetAttachmentSection::setDropError(const std::optional<QString> &error)
{
    m_dropError = error;
    refresh();
}

void PlumetAttachmentSection::setDropTargeted(bool targeted)
{
    m_dropTargeted = targeted;
    refresh();
}

std::optional<QString> PlumetAttachmentSection::attachmentFilePath(const Plumet &plumet) const
{
    const auto &attachment = plumet.attachment;
    if (!attachment || !attachment->localPath || attachment->localPath->isEmpty() || !m_store)
        return std::nullopt;
    // Only a regular file of its own in the note's folder: a link or a pipe planted there, or a
    // link on the way to it, is not opened, copied or handed on (the download puts the note's file
    // in its place).
    if (!m_store->isOwnAttachmentFile(plumet.id, *attachment->localPath))
        return std::nullopt;
    return *attachment->localPath;
}

void PlumetAttachmentSection::makeNotExecutable(const QString &path) const
{
    // Our own copies are documents: a file that arrived with execute permission (downloaded, or
    // copied from an executable the user attached) loses it before anything hands it on.
    if (!m_store || m_store->baseDirectory().isEmpty())
        return;
    const QString base = QDir(m_store->baseDirectory()).canonicalPath();
    const QString file = QFileInfo(path).canonicalFilePath();
    if (base.isEmpty() || file.isEmpty() || !file.startsWith(base + u'/'))
        return;
    LocalFiles::removeExecutePermissions(file);
}

QCoro::Task<std::optional<QString>> PlumetAttachmentSection::ensureAttachmentLocal(Plumet plumet)
{
    if (plumet.attachment) {
        if (auto local = attachmentFilePath(plumet))
            co_return local;
    }
    // One download at a time: asking again while one runs does nothing.
    if (m_downloading)
        co_return std::nullopt;
    setDownloading(true);
    setDropError(std::nullopt);

    const QPointer<PlumetAttachmentSection> self(this);
    std::optional<QString> path;
    bool failed = false;
    try {
        if (!m_download)
            throw std::runtime_error("no downloader");
        path = co_await m_download(plumet);
    } catch (...) {
        failed = true;
    }
    if (!self)
        co_return std::nullopt;

    setDownloading(false);
    if (failed) {
        setDropError(downloadFailedMessage);
        co_return std::nullopt;
    }
    if (!path || path->isEmpty()) {
        setDropError(downloadReturnedNothingMessage);
        co_return std::nullopt;
    }
    makeNotExecutable(*path);
    co_return path;
}

QCoro::Task<void> PlumetAttachmentSection::openAttachment()
{
    const QPointer<PlumetAttachmentSection> self(this);
    const std::optional<QString> path = co_await ensureAttachmentLocal(m_plumet);
    if (!self || !path)
        co_return;
    makeNotExecutable(*path);
    DesktopServices::shared().openDocument(*path);
}

QCoro::Task<void> PlumetAttachmentSection::revealAttachment()
{
    const QPointer<PlumetAttachmentSection> self(this);
    const std::optional<QString> path = co_await ensureAttachmentLocal(m_plumet);
    if (!self || !path)
        co_return;
    DesktopServices::shared().showInFolder(*path);
}

QCoro::Task<void> PlumetAttachmentSection::saveAttachmentCopy()
{
    const Plumet plumet = m_plumet;
    const QPointer<PlumetAttachmentSection> self(this);
    const std::optional<QString> source = co_await ensureAttachmentLocal(plumet);
    if (!self || !source || !m_chooseDestination)
        co_return;

    // The suggested name comes from the note (perhaps from another device): only its final name.
    const QString suggested = LocalFiles::bareFileName(plumet.attachment ? plumet.attachment->filename : QString())
                                  .value_or(QFileInfo(*source).fileName());

    QString destination;
    {
        ModalPolicyScope policy;
        destination = co_await m_chooseDestination(this, suggested);
    }
    if (!self)
        co_return;
    giveKeyboardBack();
    if (destination.isEmpty())
        co_return;

    // Saving onto the attachment's own file: it is already there.
    if (LocalFiles::sameFile(*source, destination)) {
        setDropError(std::nullopt);
        co_return;
    }
    if (const auto failure = LocalFiles::copyReplacing(*source, destination))
        setDropError(QStringLiteral("Couldn't save: ") + failure->reason);
    else
        setDropError(std::nullopt);
}

QCoro::Task<void> PlumetAttachmentSection::pickFile()
{
    if (!m_chooseFile)
        co_return;
    const QPointer<PlumetAttachmentSection> self(this);
    QString path;
    {
        ModalPolicyScope policy;
        path = co_await m_chooseFile(this);
    }
    if (!self)
        co_return;
    if (!path.isEmpty())
        attach(path);
    if (self)
        giveKeyboardBack();
}

void PlumetAttachmentSection::giveKeyboardBack()
{
    // The chooser had the keyboard, and the window manager may hand it to another program when the
    // chooser closes (the zone that opened an attach chooser is hidden once a file is attached): the
    // panel takes the keyboard again, on the file's row (or on the zone when no file is there).
    QWidget *target = showsAttachmentRow() ? static_cast<QWidget *>(m_openButton) : m_dropZone->receiver();
    if (!target->isVisible())
        return;
    KeyboardReturn::start(target);
}

void PlumetAttachmentSection::removeAttachment()
{
    if (m_store)
        m_store->removeAttachment(m_plumet.id);
}

void PlumetAttachmentSection::attach(const QString &path)
{
    setDropError(std::nullopt);
    if (!m_store)
        return;
    try {
        m_store->attachFile(m_plumet.id, path);
    } catch (const UserFacingError &error) {
        setDropError(error.userMessage());
    } catch (const std::exception &error) {
        setDropError(QString::fromUtf8(error.what()));
    } catch (...) {
        setDropError(QStringLiteral("Couldn't attach that file."));
    }
}
