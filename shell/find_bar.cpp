#include "shell/find_bar.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QStyle>

TFindBar::TFindBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("FindBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 2, 4, 2);
    auto* label = new QLabel(QStringLiteral("Find:"), this);
    edFind = new QLineEdit(this);
    edFind->setObjectName(QStringLiteral("edFind"));
    edFind->setClearButtonEnabled(true);
    edFind->setPlaceholderText(QStringLiteral("Find in page"));
    edFind->installEventFilter(this);
    label->setBuddy(edFind);
    btPrevious = new QToolButton(this);
    btPrevious->setObjectName(QStringLiteral("btPrevious"));
    btPrevious->setText(QStringLiteral("Previous"));
    btPrevious->setToolTip(QStringLiteral("Previous match (Shift+Enter)"));
    btNext = new QToolButton(this);
    btNext->setObjectName(QStringLiteral("btNext"));
    btNext->setText(QStringLiteral("Next"));
    btNext->setToolTip(QStringLiteral("Next match (Enter)"));
    lbCount = new QLabel(this);
    lbCount->setObjectName(QStringLiteral("lbCount"));
    lbCount->setMinimumWidth(
        lbCount->fontMetrics().horizontalAdvance(QStringLiteral("999 of 999")));
    btClose = new QToolButton(this);
    btClose->setObjectName(QStringLiteral("btClose"));
    btClose->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    btClose->setToolTip(QStringLiteral("Close the find bar (Escape)"));
    btClose->setAutoRaise(true);
    row->addWidget(label);
    row->addWidget(edFind, 1);
    row->addWidget(btPrevious);
    row->addWidget(btNext);
    row->addWidget(lbCount);
    row->addStretch(0);
    row->addWidget(btClose);
    connect(edFind, &QLineEdit::textChanged, this, [this] { Find({}); });
    connect(btNext, &QToolButton::clicked, this, &TFindBar::FindNext);
    connect(btPrevious, &QToolButton::clicked, this, &TFindBar::FindPrevious);
    connect(btClose, &QToolButton::clicked, this, &TFindBar::Close);
    hide();
}

void TFindBar::SetPage(QWebEnginePage* page) {
    if (FPage == page) {
        return;
    }
    if (FPage) {
        FPage->findText(QString());
        disconnect(FResults);
    }
    FPage = page;
    FMatches = 0;
    FActive = 0;
    lbCount->clear();
    if (FPage) {
        FResults = connect(FPage, &QWebEnginePage::findTextFinished, this, &TFindBar::ShowResult);
        if (isVisible() && !edFind->text().isEmpty()) {
            Find({});
        }
    }
}

void TFindBar::Open() {
    show();
    edFind->setFocus(Qt::ShortcutFocusReason);
    edFind->selectAll();
    if (!edFind->text().isEmpty()) {
        Find({});
    }
}

void TFindBar::Close() {
    if (FPage) {
        FPage->findText(QString());
    }
    lbCount->clear();
    hide();
}

void TFindBar::FindNext() {
    Find({});
}

void TFindBar::FindPrevious() {
    Find(QWebEnginePage::FindBackward);
}

void TFindBar::Find(QWebEnginePage::FindFlags flags) {
    if (!FPage) {
        return;
    }
    if (edFind->text().isEmpty()) {
        FPage->findText(QString());
        FMatches = 0;
        FActive = 0;
        lbCount->clear();
        return;
    }
    FPage->findText(edFind->text(), flags);
}

void TFindBar::ShowResult(const QWebEngineFindTextResult& result) {
    FMatches = result.numberOfMatches();
    FActive = result.activeMatch();
    lbCount->setText(FMatches == 0 ? QStringLiteral("No matches")
                                   : QStringLiteral("%1 of %2").arg(FActive).arg(FMatches));
    emit Found(FMatches, FActive);
}

bool TFindBar::eventFilter(QObject* watched, QEvent* event) {
    // Escape and Enter belong to the bar while it has the focus, not to the
    // window's Stop.
    if (watched == edFind && event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape || key->key() == Qt::Key_Return ||
            key->key() == Qt::Key_Enter) {
            event->accept();
            return true;
        }
    }
    if (watched == edFind && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (key->modifiers() & Qt::ShiftModifier) {
                FindPrevious();
            } else {
                FindNext();
            }
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            Close();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
