#include "shell/about_box.h"

#include "shell/image_list.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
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
    setFixedSize(342, 258);
    setSizeGripEnabled(false);

    auto place = [this](QWidget* widget, const char* name, int x, int y, int w, int h) {
        widget->setObjectName(QLatin1String(name));
        widget->setGeometry(x, y, w, h);
    };
    Image1 = new QLabel(this);
    place(Image1, "Image1", 12, 12, 64, 64);
    Image2 = new QLabel(this);
    place(Image2, "Image2", 266, 12, 64, 64);

    auto* productName = new QLabel(QStringLiteral("%1 1.0").arg(QLatin1String(kProgramName)), this);
    place(productName, "ProductName", 88, 14, 170, 18);
    QFont bold = productName->font();
    bold.setBold(true);
    productName->setFont(bold);
    SKUName = new QLabel(QStringLiteral("For test your own scripts"), this);
    place(SKUName, "SKUName", 88, 36, 170, 18);
    Copyright = new QLabel(QStringLiteral("Made by the Veskara developers"), this);
    place(Copyright, "Copyright", 88, 58, 170, 18);

    Bevel1 = new QFrame(this);
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);
    place(Bevel1, "Bevel1", 12, 132, 318, 4);

    OS = new QLabel(this);
    OS->setWordWrap(true);
    place(OS, "OS", 12, 144, 318, 40);
    Label3 = new QLabel(QStringLiteral("Memory Available to Windows:"), this);
    place(Label3, "Label3", 12, 190, 190, 18);
    PhysMem = new QLabel(this);
    PhysMem->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    place(PhysMem, "PhysMem", 200, 190, 130, 18);

    OKButton = new QPushButton(QStringLiteral("OK"), this);
    place(OKButton, "OKButton", 133, 222, 76, 26);
    // Default and cancel button alike: Enter and Escape both close the box.
    OKButton->setDefault(true);
    OKButton->setAutoDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
    FormCreate();
}

void TAboutBox::FormCreate() {
    InitShellResources();
    OS->setText(SystemOSDescription());
    PhysMem->setText(FormatPhysMem(TotalPhysicalMemoryKB(), QLocale::system()));
    const QImage logo = QIcon(QStringLiteral(":/shell/images/logo.svg")).pixmap(64, 64).toImage();
    Image1->setPixmap(QPixmap::fromImage(logo));
    Image2->setPixmap(QPixmap::fromImage(RecolourToSystem(logo, palette())));
}
