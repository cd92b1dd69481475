-- Shared by the soak loads of bench/soak.sh. A load script loads this file,
-- builds its requests and sends each through send(kind, request). This file
--   * pauses BENCH_PAUSE_MS milliseconds (default 0) before each request, so
--     that a load runs at a moderate pace instead of as fast as it can;
--   * counts the answers by kind of request and by status;
--   * gives each thread its number (thread_number, from 0) for its init();
--   * prints, besides the wrk_result line of report.lua, one line per kind:
--       soak_kind requests=N non2xx=M statuses=200:N,404:M kind=TEXT
-- The kind of an answer is the kind of the last request its thread sent, so
-- every thread must have exactly one connection (wrk -tN -cN).
-- wrk calls request() once more than it sends, on the first thread before
-- anything is sent (to check the request), so a script whose requests must
-- follow each other in order picks them by `answered`, the number of answers
-- its thread has had, and not by how often request() was called.
dofile((debug.getinfo(1, "S").source:match("^@(.*/)") or "./") .. "report.lua")

local threads = {}
function setup(thread)
  thread:set("thread_number", #threads)
  threads[#threads + 1] = thread
end

local pause = tonumber(os.getenv("BENCH_PAUSE_MS") or "0")
function delay()
  return pause
end

-- counts["STATUS KIND"] = answers; a global, so that done() can read it
-- from every thread. The table is flat: wrk 4.1 crashes copying nested
-- tables between threads.
counts = {}
answered = 0
local last_kind = nil

function send(kind, request)
  last_kind = kind
  return request
end

function response(status, headers, body)
  answered = answered + 1
  local key = status .. " " .. last_kind
  counts[key] = (counts[key] or 0) + 1
end

local report_done = done
function done(summary, latency, requests)
  report_done(summary, latency, requests)
  local totals, kinds = {}, {}
  for _, thread in ipairs(threads) do
    for key, n in pairs(thread:get("counts")) do
      local status, kind = key:match("^(%d+) (.*)$")
      status = tonumber(status)
      if totals[kind] == nil then
        totals[kind] = {}
        kinds[#kinds + 1] = kind
      end
      totals[kind][status] = (totals[kind][status] or 0) + n
    end
  end
  table.sort(kinds)
  for _, kind in ipairs(kinds) do
    local by_status, statuses = totals[kind], {}
    for status in pairs(by_status) do statuses[#statuses + 1] = status end
    table.sort(statuses)
    local answered, non2xx, parts = 0, 0, {}
    for _, status in ipairs(statuses) do
      local n = by_status[status]
      answered = answered + n
      if status < 200 or status > 299 then non2xx = non2xx + n end
      parts[#parts + 1] = status .. ":" .. n
    end
    io.write(string.format("soak_kind requests=%d non2xx=%d statuses=%s kind=%s\n",
      answered, non2xx, table.concat(parts, ","), kind))
  end
end
