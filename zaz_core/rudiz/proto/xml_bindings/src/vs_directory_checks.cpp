// Checks the generated directory parse states run once a reply's element closed.
#include "rudiz_vs_directory_service_types.xml.h"

namespace rudiz::vsDirectory {

// The schema lets datasetId be absent, but a successful AddDataSet without
// it would hand the caller dataset id 0 as if it had been created.
std::string CheckXmlAddDataSetOutput(const AddDataSetOutput& message)
{
    if (message.has_error() && message.error().errorcode() == 0 && !message.has_datasetid()) {
        return "Incomplete AddDataSetOutput: successful reply without datasetId";
    }
    return std::string();
}

} // namespace rudiz::vsDirectory
