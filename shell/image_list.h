#pragma once

#include <QIcon>
#include <QObject>
#include <QPixmap>
#include <QStringList>
#include <vector>

// Registers the pictures built into the library; safe to call more than once.
void InitShellResources();

// A numbered list of equally sized pictures, as the tool bar and the actions
// refer to their pictures by position.
class TImageList : public QObject {
    Q_OBJECT
  public:
    TImageList(const QString& name, const QStringList& files, QSize size,
               QObject* parent = nullptr);

    int Count() const { return static_cast<int>(FImages.size()); }
    QSize ImageSize() const { return FSize; }
    QPixmap Image(int index) const;

  private:
    QSize FSize;
    std::vector<QPixmap> FImages;
};

// The picture of an action or button: the normal picture, and the hot one
// while the pointer is over the button (Qt's active mode of auto-raised buttons).
QIcon NavigatorIcon(const TImageList& normal, const TImageList& hot, int index);
