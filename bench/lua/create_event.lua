-- POST /events by an organizer: the bearer token from BENCH_TOKEN, the same
-- event body every time (the one bench/quota_create.cpp inserts).
dofile((debug.getinfo(1, "S").source:match("^@(.*/)") or "./") .. "report.lua")

local token = assert(os.getenv("BENCH_TOKEN"), "BENCH_TOKEN is not set")
local body = '{"title":"Benchmark launch party","description":"An evening of talks and demos.",' ..
  '"category":"Technology","date":"2027-03-01T18:00","end_date":"2027-03-01T21:00",' ..
  '"location":"Main Hall","attendees":120,"status":"published"}'
local formatted = wrk.format("POST", "/events",
  { ["Authorization"] = "Bearer " .. token, ["Content-Type"] = "application/json" }, body)

function request()
  return formatted
end
