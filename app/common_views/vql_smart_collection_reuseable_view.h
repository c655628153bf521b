// A base for collection views' supplementary views (section headers) that
// registers and dequeues itself by the reuse identifier its subclass
// supplies, from the nib of that name. The class operations are templates
// over the subclass, which supplies `static std::string cellIdentifier()`;
// a subclass that does not is a programming error: it is logged and no view
// is registered or returned. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "fw_ui_collection.h"
#include "fw_ui_table.h"

class VQLSmartCollectionReuseableView : public fw::ui::CollectionReusableView {
public:
    // The base has none: logs the programming error and answers "".
    static std::string cellIdentifier();

    // Registers the class for the kind under the subclass's identifier, then
    // the nib for the same kind and identifier (the later one wins), then
    // dequeues a view of that kind for the index path.
    template <class T>
    static std::shared_ptr<T> collectionReusableViewForCollectionView(fw::ui::CollectionView& collection,
                                                                      const std::string& nibName,
                                                                      const fw::ui::IndexPath& indexPath,
                                                                      const std::string& kind)
    {
        const std::string identifier = T::cellIdentifier();
        if (identifier.empty()) {
            return nullptr;
        }
        collection.registerSupplementaryClass(
            [] { return std::static_pointer_cast<fw::ui::CollectionReusableView>(fw::ui::create<T>()); }, kind,
            identifier);
        collection.registerSupplementaryClass(
            [nibName] { return std::dynamic_pointer_cast<fw::ui::CollectionReusableView>(loadNib(nibName)); }, kind,
            identifier);
        return std::dynamic_pointer_cast<T>(collection.dequeueReusableSupplementaryView(kind, identifier, indexPath));
    }
    // The same with the subclass's own nib.
    template <class T>
    static std::shared_ptr<T> collectionReusableViewForCollectionView(fw::ui::CollectionView& collection,
                                                                      const fw::ui::IndexPath& indexPath,
                                                                      const std::string& kind)
    {
        return collectionReusableViewForCollectionView<T>(collection, T::nibName(), indexPath, kind);
    }

private:
    static std::shared_ptr<fw::ui::View> loadNib(const std::string& name);
};
