#include "app/settings/update_records.hpp"

#include "common/json/utf8.hpp"

namespace quenda::records {

Result<std::string> write_plan_json(const Plan& plan) {
  for (const std::string* path : {&plan.dest, &plan.staging}) {
    if (json::sanitize_utf8(*path) != *path) {
      return Error("path contains invalid UTF-8 characters");
    }
  }
  return record::to_compact(plan);
}

}  // namespace quenda::records
