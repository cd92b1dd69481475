-- Soak load, attendees registering and cancelling: each thread signs in as
-- its own attendee (the thread_number-th token of the blank-separated list
-- BENCH_TOKENS) and, for one event after another of the ids listed one a
-- line in the file named by BENCH_EVENT_IDS, sends POST /events/:id/register
-- and then DELETE /events/:id/cancel-registration. One connection a thread
-- keeps each cancellation after its registration: the pair and its turn
-- follow the answers had so far (see soak.lua).
dofile((debug.getinfo(1, "S").source:match("^@(.*/)") or "./") .. "soak.lua")

local pairs_of_requests = {}

function init(args)
  local tokens = {}
  for token in assert(os.getenv("BENCH_TOKENS"), "BENCH_TOKENS is not set"):gmatch("%S+") do
    tokens[#tokens + 1] = token
  end
  local token = assert(tokens[thread_number + 1], "fewer BENCH_TOKENS than threads")
  local headers = { ["Authorization"] = "Bearer " .. token }
  local name = assert(os.getenv("BENCH_EVENT_IDS"), "BENCH_EVENT_IDS is not set")
  for id in assert(io.open(name, "r")):lines() do
    if id ~= "" then
      pairs_of_requests[#pairs_of_requests + 1] = {
        wrk.format("POST", "/events/" .. id .. "/register", headers),
        wrk.format("DELETE", "/events/" .. id .. "/cancel-registration", headers),
      }
    end
  end
  assert(#pairs_of_requests > 0, "no event ids in " .. name)
end

function request()
  local pair = pairs_of_requests[math.floor(answered / 2) % #pairs_of_requests + 1]
  if answered % 2 == 0 then return send("POST /events/:id/register", pair[1]) end
  return send("DELETE /events/:id/cancel-registration", pair[2])
end
