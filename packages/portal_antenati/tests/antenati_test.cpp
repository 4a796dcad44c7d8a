#include "antenati_test_support.hpp"

#include "core/time.hpp"

namespace vesk::portal_antenati::testing {
namespace {

using OutputDir = AntenatiVault;

TEST_F(OutputDir, RemoteAndEscapingFoldersAreRefusedWithTheirReason) {
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", project / "link");
  const std::string under = "output_dir must resolve under project vault (" + project.string() + "), got ";
  const std::pair<std::string, std::string> cases[] = {
      {"", "output_dir must be non-empty"},
      {"   ", "output_dir must be non-empty"},
      {"s3://bucket/images", "remote scheme not allowed: s3://"},
      {"FTP://host/x", "remote scheme not allowed: ftp://"},
      {"svn+ssh://host/x", "unsupported URI scheme: svn+ssh://"},
      {"//fileserver/share", "protocol-relative URLs are not allowed"},
      {"cdn.example.net/tiles", "CDN-like host not allowed: cdn.example.net"},
      {"d1.cloudfront.net/x", "CDN-like host not allowed: d1.cloudfront.net"},
      {"Img.Cloudflare.Example/x", "CDN-like host not allowed: img.cloudflare.example"},
      {"s3.eu-south-1/x", "remote storage host not allowed: s3.eu-south-1"},
      {"bucket.s3.amazonaws.com/x", "remote storage host not allowed: bucket.s3.amazonaws.com"},
      {"../outside", under + (root / "outside").string()},
      {"raw/new/../../..", under + root.string()},
      {(dir / "elsewhere").string(), under + (dir / "elsewhere").string()},
      {"link/sub", under + (dir / "elsewhere" / "sub").string()},
      // Normalised before links are followed: the ".." cannot step over a missing folder onto the link.
      {"missing/../link", under + (dir / "elsewhere").string()},
  };
  for (const auto& [folder, reason] : cases) {
    expect_error<core::RemoteOutputError>([&] { validate_local_output_dir(at(), folder); }, reason);
  }
  EXPECT_FALSE(fs::exists(dir / "elsewhere" / "sub"));
}

TEST_F(OutputDir, LocalFoldersResolveInsideTheProject) {
  const std::pair<std::string, fs::path> cases[] = {
      {"raw", project / "raw"},
      {" raw/sub ", project / "raw" / "sub"},
      {"./raw", project / "raw"},
      {"images.v2/x", project / "images.v2" / "x"},
      {(project / "images").string(), project / "images"},
  };
  for (const auto& [folder, expected] : cases) {
    EXPECT_EQ(validate_local_output_dir(at(), folder), expected) << folder;
  }
  expect_error<core::NotFound>([&] { validate_local_output_dir(at("q"), "raw"); }, "project not found: q");
}

using Cassette = AntenatiVault;

TEST_F(Cassette, TwoRunsShareOneBlobAndWriteTwoPackets) {
  core::Json a = run_cassette(at()).to_json();
  core::Json b = run_cassette(at()).to_json();
  const std::string sha = fixture_sha();
  EXPECT_EQ(a["sha256"], sha);
  EXPECT_EQ(b["sha256"], sha);
  EXPECT_NE(a["packet_id"], b["packet_id"]);
  EXPECT_EQ(a["local_path"], "raw/" + sha + ".png");
  EXPECT_EQ(core::list_dir_sorted(project / "raw"), std::vector<std::string>{sha + ".png"});
  EXPECT_EQ(core::read_file(project / "raw" / (sha + ".png")), core::read_file(core::data_path(TILE_FIXTURE)));
  EXPECT_EQ(inbox().size(), 2u);

  std::vector<std::string> keys;
  for (const auto& [key, value] : a.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"packet_id", "packet_path", "local_path", "sha256", "iiif_ref", "mode"}));
  core::Json packet = core::read_json_file(a["packet_path"].get<std::string>());
  EXPECT_EQ(packet["source"],
            core::Json({{"kind", "iiif"},
                        {"ref", "synthetic://antenati/iiif/tile-0001/full/full/0/default.png"},
                        {"retrieved", core::local_date_today()},
                        {"local_path", "raw/" + sha + ".png"}}));
  EXPECT_EQ(packet["iiif"], core::Json({{"manifest_id", "synthetic://antenati/manifest/stato-civile-castelfinto-1890-nati"},
                                        {"sha256", sha},
                                        {"mode", "cassette"},
                                        {"local_only", true}}));
  EXPECT_EQ(packet["claim"]["note"], "synthetic IIIF cassette (local disk only)");
  EXPECT_FALSE(packet.contains("task_id"));
  EXPECT_FALSE(packet.contains("budget_spent"));
}

TEST_F(Cassette, ImagesNeverLandInTheEvidenceInboxAndPathsAreTrue) {
  const std::string sha = fixture_sha();
  // Planner tasks carry the evidence inbox as their output folder.
  struct Case {
    std::string output_dir, local_path;
  };
  const Case cases[] = {
      {"inbox/evidence", "raw/" + sha + ".png"},
      {"inbox/evidence/images", "raw/" + sha + ".png"},
      {"./inbox//evidence/", "raw/" + sha + ".png"},
      {"images/x", "images/x/" + sha + ".png"},
      {(project / "scans").string(), "scans/" + sha + ".png"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "task_ant_" + std::to_string(n++);
    write_task(id, {{"output_dir", c.output_dir}, {"person_refs", {"@I2@"}}, {"query", {{"place", "Villafinta"}, {"name", "Maria"}}}});
    core::Json result = run_cassette(at(), id).to_json();
    EXPECT_EQ(result["local_path"], c.local_path) << c.output_dir;
    EXPECT_TRUE(fs::is_regular_file(project / c.local_path)) << c.local_path;
    core::Json packet = core::read_json_file(result["packet_path"].get<std::string>());
    EXPECT_EQ(packet["source"]["local_path"], c.local_path);
    EXPECT_EQ(packet["task_id"], id);
    EXPECT_EQ(packet["person_refs"], core::Json({"@I2@"}));
    EXPECT_EQ(packet["claim"]["place"], "Villafinta");
    EXPECT_EQ(packet["claim"]["note"], "synthetic IIIF cassette (local disk only); subject=Maria");
  }
  for (const auto& name : inbox()) EXPECT_EQ(name.substr(0, 7) + name.substr(name.size() - 5), "ep_ant_.json") << name;
  EXPECT_FALSE(fs::exists(project / "inbox" / "evidence" / "images"));
}

TEST_F(Cassette, TaskIdsThatAreNotOneSegmentAreRefusedBeforeAnyRead) {
  // A valid antenati task outside the tasks folder, which "../../../x" would otherwise reach.
  core::write_json_file(root / "x.json", {{"task_id", "x"}, {"portal", "antenati"}, {"output_dir", "raw"}});
  const auto before = files();
  const std::vector<std::string> ids = {"../../../x", "a/b", "..", ".", "", "a\\b", std::string("a\0b", 3)};
  for (const auto& id : ids) {
    for (const char* mode : {"cassette", "live"}) {
      AntenatiOptions o = options(mode);
      o.task_id = id;
      std::string shown = id.find('\0') == std::string::npos ? id : "a\\x00b";
      expect_error<core::InvalidValue>([&] { run_antenati(at(), o); }, "invalid task_id: '" + shown + "'");
    }
  }
  EXPECT_EQ(files(), before);
}

TEST_F(Cassette, TaskFileProblems) {
  write_task("fs_task", {{"portal", "fs"}});
  fs::create_directories(project / playbook::TASKS_DIR);
  core::write_json_file(project / playbook::TASKS_DIR / "no_portal.json", {{"task_id", "no_portal"}});
  core::write_json_file(project / playbook::TASKS_DIR / "no_id.json", {{"portal", "antenati"}});
  const std::pair<std::string, std::string> cases[] = {
      {"missing", "task not found: missing"},
      {"fs_task", "task fs_task is portal='fs', expected antenati"},
      {"no_portal", "malformed task no_portal: missing portal"},
      {"no_id", "malformed task: missing task_id"},
  };
  for (const auto& [id, message] : cases) {
    try {
      run_cassette(at(), id);
      ADD_FAILURE() << id;
    } catch (const core::Error& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
  EXPECT_TRUE(inbox().empty());
}

TEST_F(Cassette, ManifestAndTileProblems) {
  const std::pair<const char*, const char*> cases[] = {
      {R"([1])", "IIIF manifest must be a JSON object"},
      {R"({})", "IIIF manifest missing sequences"},
      {R"({"sequences": [{}]})", "IIIF manifest missing canvases"},
      {R"({"sequences": [{"canvases": [{"images": []}]}]})", "IIIF manifest missing canvas images"},
      {R"({"sequences": [{"canvases": [{"images": [{"resource": {"format": "x"}}]}]}]})",
       "IIIF manifest missing image @id"},
  };
  for (const auto& [text, message] : cases) {
    expect_error<core::InvalidValue>(
        [&] { run_synthetic_cassette(at(), project / "raw", {}, core::Json::object(), std::nullopt,
                                     core::parse_json(text)); },
        message);
  }
  // "id" stands in for "@id" on both levels; a manifest without either gets the synthetic id.
  core::Json plain = core::parse_json(R"({"sequences": [{"canvases": [{"images": [{"resource": {"id": "img:1"}}]}]}]})");
  core::Json result = run_synthetic_cassette(at(), project / "raw", {}, core::Json::object(), "t", plain).to_json();
  EXPECT_EQ(result["iiif_ref"], "img:1");
  EXPECT_EQ(core::read_json_file(result["packet_path"].get<std::string>())["iiif"]["manifest_id"], SYNTHETIC_MANIFEST_ID);

  const fs::path no_tile = dir / "no-tile.png";
  expect_error<core::NotFound>(
      [&] { run_synthetic_cassette(at(), project / "raw", {}, core::Json::object(), std::nullopt,
                                   std::nullopt, no_tile); },
      "synthetic tile fixture not found: " + no_tile.string());
  expect_error<core::NotFound>([&] { load_synthetic_manifest(dir / "none.json"); },
                               "synthetic IIIF manifest not found: " + (dir / "none.json").string());
  EXPECT_EQ(inbox().size(), 1u);
}

TEST_F(Cassette, BlobWritersNameByDigestAndKeepWhatIsThere) {
  BlobRecord bytes = write_bytes_blob("abc", project / "raw", project, "tif");
  EXPECT_EQ(bytes.sha256, core::sha256_hex("abc"));
  EXPECT_EQ(bytes.filename, bytes.sha256 + ".tif");
  EXPECT_EQ(bytes.local_path, "raw/" + bytes.filename);
  EXPECT_EQ(core::read_file(project / "raw" / bytes.filename), "abc");
  // A second write of the same bytes rewrites nothing.
  auto stamp = fs::last_write_time(project / "raw" / bytes.filename);
  fs::last_write_time(project / "raw" / bytes.filename, stamp - std::chrono::hours(1));
  BlobRecord again = write_bytes_blob("abc", project / "raw", project, ".tif");
  EXPECT_EQ(again.local_path, bytes.local_path);
  EXPECT_EQ(fs::last_write_time(project / "raw" / bytes.filename), stamp - std::chrono::hours(1));

  fs::path source = dir / "scan.jpg";
  core::write_file_atomic(source, "jpeg bytes", 0640);
  fs::last_write_time(source, stamp - std::chrono::hours(48));
  BlobRecord copy = write_local_blob(source, project / "deep" / "er", project);
  fs::path copied = project / "deep" / "er" / copy.filename;
  EXPECT_EQ(copy.local_path, "deep/er/" + core::sha256_hex("jpeg bytes") + ".jpg");
  EXPECT_EQ(core::read_file(copied), "jpeg bytes");
  EXPECT_EQ(fs::status(copied).permissions() & fs::perms::mask, fs::perms(0640));
  EXPECT_EQ(fs::last_write_time(copied), stamp - std::chrono::hours(48));

  expect_error<core::InvalidValue>([&] { write_bytes_blob("x", project / "raw", project, "/../../y"); },
                                   "invalid blob suffix: '/../../y'");
  EXPECT_THROW(write_bytes_blob("x", dir / "outside", project), core::RemoteOutputError);
  EXPECT_FALSE(fs::exists(dir / "outside"));
}

TEST(Suffix, GuessedFromTheUrlPathOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://h/a/IMG.JPEG", ".jpg"},   {"https://h/a/b.jpg", ".jpg"},      {"https://h/a.tiff", ".tiff"},
      {"https://h/a.tif?x=1", ".tif"},    {"https://h/full/0/default.png#f", ".png"},
      {"https://h/a.jp2", ".jp2"},        {"https://h/a.webp", ".webp"},      {"https://h/a?f=b.png", ".bin"},
      {"https://h/iiif/info", ".bin"},    {"https://h.png", ".bin"},
  };
  for (const auto& [url, suffix] : cases) EXPECT_EQ(suffix_for_url(url), suffix) << url;
}

TEST(HostAllowlist, SuffixMatchOnTheHostName) {
  const std::pair<const char*, bool> cases[] = {
      {"https://antenati.cultura.gov.it/ark:/1", true},
      {"https://iiif-antenati.cultura.gov.it/iiif/2/x/full/full/0/default.jpg", true},
      {"https://ANTENATI.Cultura.Gov.It/x", true},
      {"https://www.cultura.gov.it/", true},
      {"http://127.0.0.1:8080/x", true},
      {"http://localhost/x", true},
      {"https://evilcultura.gov.it/x", false},
      {"https://cultura.gov.it.evil.example/x", false},
      {"https://evil.example/antenati.cultura.gov.it", false},
      {"https://user@antenati.cultura.gov.it/x", false},  // credentials: parsers disagree on such hosts
      {"https://evil.example\\@antenati.cultura.gov.it/", false},
      {"not a url", false},
      {"https:///x", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(host_allowed(url), allowed) << url;
}

using LiveStub = AntenatiVault;

TEST_F(LiveStub, CopiesTheTileAndRecordsTheUrlUntested) {
  ScopedEnv stub(ENV_LIVE_STUB, " 1 ");
  AntenatiOptions o = options("LIVE ");
  o.image_url = "ftp://not-allowlisted.example/x.jpg";
  core::Json with_url = run_antenati(at(), o).to_json();
  EXPECT_EQ(with_url["mode"], "live_stub");
  EXPECT_EQ(with_url["iiif_ref"], "ftp://not-allowlisted.example/x.jpg");
  EXPECT_EQ(with_url["local_path"], "raw/" + fixture_sha() + ".png");
  EXPECT_EQ(with_url["budget_spent"]["requests"], 1);

  core::Json bare = run_antenati(at(), options("live")).to_json();
  EXPECT_EQ(bare["iiif_ref"], LIVE_STUB_IIIF_REF);
  core::Json packet = core::read_json_file(bare["packet_path"].get<std::string>());
  EXPECT_EQ(packet["iiif"]["manifest_id"], LIVE_STUB_MANIFEST_ID);
  EXPECT_EQ(packet["iiif"]["mode"], "live_stub");
  EXPECT_EQ(packet["claim"]["note"], "live_stub IIIF (fixture bytes; CI / no network)");
  EXPECT_EQ(packet["budget_spent"]["max_requests"], 5);
}

TEST_F(LiveStub, RequestLimitFromOptionOrTask) {
  ScopedEnv stub(ENV_LIVE_STUB, "yes");
  AntenatiOptions o = options("live");
  o.max_requests = 0;  // without a task, 0 means the default
  EXPECT_EQ(run_antenati(at(), o).to_json()["budget_spent"]["max_requests"], 5);

  write_task("t", {{"budget", {{"max_requests", 2}, {"max_minutes", 3}}}, {"output_dir", "inbox/evidence"}});
  o.task_id = "t";
  expect_error<core::BudgetExceeded>([&] { run_antenati(at(), o); }, "max_requests exceeded (0/0)");
  o.max_requests = std::nullopt;
  core::Json from_task = run_antenati(at(), o).to_json();
  EXPECT_EQ(from_task["budget_spent"]["max_requests"], 2);
  EXPECT_EQ(from_task["budget_spent"]["max_minutes"], 3);
  EXPECT_EQ(from_task["local_path"], "raw/" + fixture_sha() + ".png");
  EXPECT_EQ(inbox().size(), 2u);

  ScopedEnv off(ENV_LIVE_STUB, "TRUE");  // not one of the spellings
  AntenatiOptions plain = options("live");
  expect_error<core::InvalidValue>([&] { run_antenati(at(), plain); },
                                   "live mode requires --image-url or task.query.iiif_image_url (or set "
                                   "VESK_ANTENATI_LIVE_STUB=1 for fixture pull)");
  plain.image_url = "https://evil.example/x.png";
  expect_error<core::LiveFetchError>([&] { run_antenati(at(), plain); }, "host not allowlisted: evil.example");
  plain.mode = "replay";
  expect_error<core::InvalidValue>([&] { run_antenati(at(), plain); }, "invalid mode 'replay'; expected cassette|live");
  EXPECT_EQ(inbox().size(), 2u);
}

}  // namespace
}  // namespace vesk::portal_antenati::testing
