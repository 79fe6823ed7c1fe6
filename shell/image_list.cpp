#include "shell/image_list.h"

#include <QIcon>

// Resources of a static library are registered by hand, outside any namespace.
void InitShellResources() {
    Q_INIT_RESOURCE(shell_images);
}

TImageList::TImageList(const QString& name, const QStringList& files, QSize size, QObject* parent)
    : QObject(parent), FSize(size) {
    setObjectName(name);
    for (const QString& file : files) {
        // Through QIcon so that vector pictures are drawn at the list's size.
        FImages.push_back(QIcon(file).pixmap(size));
    }
}

QPixmap TImageList::Image(int index) const {
    if (index < 0 || index >= Count()) {
        return QPixmap();
    }
    return FImages[static_cast<std::size_t>(index)];
}

QIcon NavigatorIcon(const TImageList& normal, const TImageList& hot, int index) {
    QIcon icon;
    icon.addPixmap(normal.Image(index), QIcon::Normal);
    icon.addPixmap(hot.Image(index), QIcon::Active);
    return icon;
}
