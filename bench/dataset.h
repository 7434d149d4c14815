#pragma once
// The benchmark data sets: N records of every kind in a file-backed WAL database laid out exactly as
// the app's own set-up lays it out ($XDG_DATA_HOME/com.tovrell.app/tovrell.db), so the in-process
// benchmarks and the driver's memory probe read the same files. Filled by direct SQL in one
// transaction; a set already complete in the work folder is reused.
#include <cstdint>
#include <filesystem>
#include <string>

namespace tovrell::bench {

inline constexpr const char* kUserId = "0b5e7c1a-2d3f-4a5b-8c6d-7e8f90a1b2c3";

// The id of the i-th generated record of a kind (kind codes 1..7: contact, company, deal, task, note,
// event, activity), in UUID form so that it tokenizes as the app's ids do.
std::string record_id(int kind, std::int64_t i);

enum Kind : int { kContact = 1, kCompany, kDeal, kTask, kNote, kEvent, kActivity };

// Texts the read benchmarks search for, chosen against the generator's vocabulary.
std::string contact_email(std::int64_t i);
std::string contact_last_name(std::int64_t i);

// The folder to use as XDG_DATA_HOME for the set of `records` per kind under `work`, generated on
// first use. Returns the seconds spent generating (0 when reused) through `generated_seconds`.
std::filesystem::path ensure_dataset(const std::filesystem::path& work, std::int64_t records,
                                     double* generated_seconds = nullptr);

// The same records in a file laid out as before the list indexes and trigram tables (the schema and
// the company-link index only), for the floor of what those cost each write. Returns the file.
std::filesystem::path ensure_bare_dataset(const std::filesystem::path& work, std::int64_t records);

// A number that differs between runs, so records made by a run never collide with those an earlier run
// left in a kept data set.
std::int64_t run_seed();

// Points the app's set-up at a data set folder.
void use_data_home(const std::filesystem::path& data_home);

}  // namespace tovrell::bench
