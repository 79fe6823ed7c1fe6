#include "shell/about_box.h"

#include "shell/image_list.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "engine/platform/system_info.h"

namespace {

constexpr const char* kProgramName = "Veskara";

}  // namespace

QString OSDescription(const QString& sysname, const QString& release, const QString& version) {
    int major = 0;
    int minor = 0;
    int build = 0;
    std::sscanf(release.toUtf8().constData(), "%d.%d.%d", &major, &minor, &build);
    const QByteArray name = sysname.toUtf8();
    char text[1024];
    if (!version.isEmpty()) {
        std::snprintf(text, sizeof text, "%s %d.%d (Build %d: %s)", name.constData(), major, minor,
                      build, version.toUtf8().constData());
    } else {
        std::snprintf(text, sizeof text, "%s %d.%d (Build %d)", name.constData(), major, minor,
                      build);
    }
    return QString::fromUtf8(text);
}

QString SystemOSDescription() {
    TSystemVersion info;
    if (!QuerySystemVersion(info)) {
        return QString();
    }
    return OSDescription(QString::fromStdString(info.Name), QString::fromStdString(info.Release),
                         QString::fromStdString(info.Version));
}

QString FormatPhysMem(uint64_t kilobytes, const QLocale& locale) {
    QLocale grouped = locale;
    grouped.setNumberOptions(QLocale::DefaultNumberOptions);
    return grouped.toString(static_cast<qulonglong>(kilobytes)) + QStringLiteral(" KB");
}

QImage RecolourToSystem(const QImage& image, const QPalette& palette) {
    QImage result = image.convertToFormat(QImage::Format_ARGB32);
    const struct {
        QRgb from;
        QColor to;
    } mapping[] = {
        {qRgb(255, 255, 255), palette.color(QPalette::Active, QPalette::Light)},
        {qRgb(192, 192, 192), palette.color(QPalette::Active, QPalette::Button)},
        {qRgb(128, 128, 128), palette.color(QPalette::Active, QPalette::Dark)},
        {qRgb(0, 0, 0), palette.color(QPalette::Active, QPalette::ButtonText)},
    };
    for (int y = 0; y < result.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < result.width(); ++x) {
            if (qAlpha(line[x]) != 255) {
                continue;
            }
            for (const auto& m : mapping) {
                if ((line[x] & 0x00ffffffu) == (m.from & 0x00ffffffu)) {
                    line[x] = m.to.rgb();
                    break;
                }
            }
        }
    }
    return result;
}

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("About ") + QLatin1String(kProgramName));
    setSizeGripEnabled(false);

    // Laid out rather than placed, so that every text fits whatever the
    // font's size; at the usual size the box keeps its 342 by 258 client area.
    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setFixedSize(64, 64);
    Image2 = new QLabel(this);
    Image2->setObjectName(QStringLiteral("Image2"));
    Image2->setFixedSize(64, 64);

    auto* productName = new QLabel(QStringLiteral("%1 1.0").arg(QLatin1String(kProgramName)), this);
    productName->setObjectName(QStringLiteral("ProductName"));
    QFont bold = productName->font();
    bold.setBold(true);
    productName->setFont(bold);
    SKUName = new QLabel(QStringLiteral("For test your own scripts"), this);
    SKUName->setObjectName(QStringLiteral("SKUName"));
    Copyright = new QLabel(QStringLiteral("By the Veskara developers"), this);
    Copyright->setObjectName(QStringLiteral("Copyright"));
    auto* names = new QVBoxLayout;
    names->setSpacing(4);
    names->addWidget(productName);
    names->addWidget(SKUName);
    names->addWidget(Copyright);
    names->addStretch(1);
    auto* top = new QHBoxLayout;
    top->addWidget(Image1, 0, Qt::AlignTop);
    top->addSpacing(8);
    top->addLayout(names, 1);
    top->addWidget(Image2, 0, Qt::AlignTop);

    Bevel1 = new QFrame(this);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);

    OS = new QLabel(this);
    OS->setObjectName(QStringLiteral("OS"));
    OS->setWordWrap(true);
    Label3 = new QLabel(QStringLiteral("Memory Available to Windows:"), this);
    Label3->setObjectName(QStringLiteral("Label3"));
    PhysMem = new QLabel(this);
    PhysMem->setObjectName(QStringLiteral("PhysMem"));
    PhysMem->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* memory = new QHBoxLayout;
    memory->addWidget(Label3);
    memory->addStretch(1);
    memory->addWidget(PhysMem);

    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setMinimumSize(76, 26);
    // Default and cancel button alike: Enter and Escape both close the box.
    OKButton->setDefault(true);
    OKButton->setAutoDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 10);
    column->addLayout(top);
    column->addStretch(1);
    column->addWidget(Bevel1);
    column->addWidget(OS);
    column->addLayout(memory);
    column->addStretch(1);
    column->addWidget(OKButton, 0, Qt::AlignHCenter);

    FormCreate();
    FitToTexts();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
}

void TAboutBox::FitToTexts() {
    QSize size = layout()->totalSizeHint().expandedTo(QSize(342, 258));
    if (layout()->hasHeightForWidth()) {
        size.setHeight(std::max(size.height(), layout()->totalHeightForWidth(size.width())));
    }
    setFixedSize(size);
}

void TAboutBox::FormCreate() {
    InitShellResources();
    OS->setText(SystemOSDescription());
    PhysMem->setText(FormatPhysMem(TotalPhysicalMemoryKB(), QLocale::system()));
    const QImage logo = QIcon(QStringLiteral(":/shell/images/logo.svg")).pixmap(64, 64).toImage();
    Image1->setPixmap(QPixmap::fromImage(logo));
    Image2->setPixmap(QPixmap::fromImage(RecolourToSystem(logo, palette())));
}
