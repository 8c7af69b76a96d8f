// The thumbnail view of the picking page: the picture files of one folder (no sub-folders,
// by name in natural order), each as a 130 x 130 thumbnail with its name
// below. The folder opens at once with placeholders; thumbnails are made in the background
// by the library's own loaders, the visible ones first, and fill in as they are ready.
#pragma once

#include <QImage>
#include <QListView>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <atomic>
#include <memory>
#include <vector>

#include <QAbstractListModel>

namespace tessaly {

// Compares file names as people read them: runs of digits by their number ("img2" before
// "img10"), the rest by character without regard to case; 0 when they read the same.
int NaturalCompare(const QString& A, const QString& B);

class TThumbnailModel : public QAbstractListModel {
    Q_OBJECT
  public:
    static constexpr int kThumbSize = 130;
    enum TThumbState : uint8_t { tsNone, tsQueued, tsReady, tsFailed };

    explicit TThumbnailModel(QObject* Parent = nullptr);
    ~TThumbnailModel() override;

    // Lists the picture files of Folder and starts over; pending thumbnails of the previous
    // folder are dropped.
    void SetFolder(const QString& Folder);
    const QString& Folder() const { return fFolder; }
    // Appends the files that are not listed yet (pictures dropped from elsewhere) after the
    // folder's; returns the rows of all of them, in the order given.
    QList<int> AddFiles(const QStringList& Paths);
    QString PathAt(int Row) const;
    TThumbState StateAt(int Row) const;
    const QImage& ThumbnailAt(int Row) const;
    // Queues the thumbnail of Row unless it is made or queued already. Later requests are
    // served first, so what the user looks at now comes before what scrolled away.
    void RequestThumbnail(int Row);
    int ReadyCount() const { return fReadyCount; }
    // Device pixels per logical pixel of the screen: thumbnails are made with that many more
    // pixels, so they are sharp on a high-density screen. Applies to the next folder.
    void SetPixelRatio(qreal Ratio) { fPixelRatio = Ratio > 0 ? Ratio : 1; }
    // Thumbnails asked for and not made yet.
    int QueuedCount() const { return fQueuedCount; }

    int rowCount(const QModelIndex& Parent = {}) const override;
    QVariant data(const QModelIndex& Index, int Role) const override;

  signals:
    void ThumbnailReady(int Row);

  private:
    struct TEntry {
        QString Path;
        QString Name;
        QImage Thumb;
        TThumbState State = tsNone;
    };
    void Deliver(quint64 Generation, int Row, const QImage& Thumb);

    QString fFolder;
    std::vector<TEntry> fEntries;
    QThreadPool fPool;
    std::shared_ptr<std::atomic<quint64>> fGeneration;
    int fPriority = 0;
    qreal fPixelRatio = 1;
    int fReadyCount = 0;
    int fQueuedCount = 0;
};

class TThumbnailView : public QListView {
    Q_OBJECT
  public:
    explicit TThumbnailView(QWidget* Parent = nullptr);

    TThumbnailModel* Model() const { return fModel; }
    void SetFolder(const QString& Folder);
    // Paths of the selected pictures in the order the view shows them, whatever order they
    // were selected in.
    QStringList SelectedFiles() const;
    int SelectedCount() const;
    void SelectAll();
    void DeselectAll();
    // Selects the pictures at these positions (for tests and keyboard-free automation).
    void SelectRow(int Row, bool Add);
    // Lists the files (see TThumbnailModel::AddFiles) and adds them to the selection.
    void AddAndSelect(const QStringList& Paths);

  signals:
    void SelectionChanging(int Count);

  protected:
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;

  private:
    TThumbnailModel* fModel;
    int fReportedCount = 0;
};

}  // namespace tessaly
