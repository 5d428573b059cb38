// The product's build settings as the program sees them.
namespace velloom {
const char* updater_endpoint_setting() { return VELLOOM_UPDATER_ENDPOINT; }
}  // namespace velloom
