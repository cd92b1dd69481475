-- Prints the figures of a wrk run as one machine-readable line, read by
-- bench/run.sh:
--   wrk_result requests=N seconds=S rate=R p50_ms=X p99_ms=Y non2xx=N socket_errors=N
-- Latencies from wrk are in microseconds.
function done(summary, latency, requests)
  local seconds = summary.duration / 1e6
  local e = summary.errors
  io.write(string.format(
    "wrk_result requests=%d seconds=%.2f rate=%.1f p50_ms=%.3f p99_ms=%.3f non2xx=%d socket_errors=%d\n",
    summary.requests, seconds, summary.requests / seconds,
    latency:percentile(50) / 1000, latency:percentile(99) / 1000,
    e.status, e.connect + e.read + e.write + e.timeout))
end
