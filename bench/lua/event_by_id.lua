-- GET /public/events/:id, cycling through the ids listed one a line in the
-- file named by BENCH_EVENT_IDS. Each wrk thread starts at its own place in
-- the cycle.
dofile((debug.getinfo(1, "S").source:match("^@(.*/)") or "./") .. "report.lua")

local threads_set_up = 0
function setup(thread)
  thread:set("first_index", threads_set_up * 97)
  threads_set_up = threads_set_up + 1
end

local requests = {}
local next_index = 0

function init(args)
  local name = os.getenv("BENCH_EVENT_IDS")
  assert(name, "BENCH_EVENT_IDS is not set")
  local file = assert(io.open(name, "r"))
  for id in file:lines() do
    if id ~= "" then requests[#requests + 1] = wrk.format("GET", "/public/events/" .. id) end
  end
  file:close()
  assert(#requests > 0, "no event ids in " .. name)
  next_index = first_index or 0
end

-- The requests are formatted once, so that building them costs the load
-- generator no more than sending the same request over and over would.
function request()
  local r = requests[next_index % #requests + 1]
  next_index = next_index + 1
  return r
end
