-- Soak load, reads: GET /public/events (the whole catalogue), GET
-- /public/events/:id (cycling through the ids listed one a line in the file
-- named by BENCH_EVENT_IDS) and GET /auth/me (with the token BENCH_TOKEN),
-- in turn.
dofile((debug.getinfo(1, "S").source:match("^@(.*/)") or "./") .. "soak.lua")

local list = wrk.format("GET", "/public/events")
local me = wrk.format("GET", "/auth/me",
  { ["Authorization"] = "Bearer " .. assert(os.getenv("BENCH_TOKEN"), "BENCH_TOKEN is not set") })
local by_id = {}
local sent = 0

function init(args)
  local name = assert(os.getenv("BENCH_EVENT_IDS"), "BENCH_EVENT_IDS is not set")
  for id in assert(io.open(name, "r")):lines() do
    if id ~= "" then by_id[#by_id + 1] = wrk.format("GET", "/public/events/" .. id) end
  end
  assert(#by_id > 0, "no event ids in " .. name)
  sent = thread_number * 97
end

function request()
  sent = sent + 1
  local turn = sent % 3
  if turn == 0 then return send("GET /public/events", list) end
  if turn == 1 then return send("GET /public/events/:id", by_id[sent % #by_id + 1]) end
  return send("GET /auth/me", me)
end
