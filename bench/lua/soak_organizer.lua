-- Soak load, an organizer's writes, in turn: POST /events (a new draft
-- event) and PUT /events/:id (the same draft body onto the organizer's own
-- events, cycling through the ids listed one a line in the file named by
-- BENCH_EVENT_IDS). The token is BENCH_TOKEN. Drafts stay out of the public
-- catalogue, so the reads' answers keep their size while this load runs.
dofile((debug.getinfo(1, "S").source:match("^@(.*/)") or "./") .. "soak.lua")

local headers = {
  ["Authorization"] = "Bearer " .. assert(os.getenv("BENCH_TOKEN"), "BENCH_TOKEN is not set"),
  ["Content-Type"] = "application/json",
}
local body = '{"title":"Soak workshop","description":"An afternoon of hands-on sessions.",' ..
  '"category":"Technology","date":"2027-04-01T14:00","end_date":"2027-04-01T18:00",' ..
  '"location":"Room 4","attendees":40,"status":"draft"}'
local create = wrk.format("POST", "/events", headers, body)
local updates = {}
local sent = 0

function init(args)
  local name = assert(os.getenv("BENCH_EVENT_IDS"), "BENCH_EVENT_IDS is not set")
  for id in assert(io.open(name, "r")):lines() do
    if id ~= "" then updates[#updates + 1] = wrk.format("PUT", "/events/" .. id, headers, body) end
  end
  assert(#updates > 0, "no event ids in " .. name)
end

function request()
  sent = sent + 1
  if sent % 2 == 1 then return send("POST /events", create) end
  return send("PUT /events/:id", updates[(sent / 2) % #updates + 1])
end
