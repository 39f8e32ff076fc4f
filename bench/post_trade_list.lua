-- wrk script: the sender's post of one trade list, as a URL-encoded form. The body comes
-- from QUILLET_POST_BODY; every reply other than 200 "success" is counted and reported.
wrk.method = "POST"
wrk.body = os.getenv("QUILLET_POST_BODY")
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"

local threads = {}

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  unexpected = 0
end

function response(status, headers, body)
  if status ~= 200 or body ~= "success" then
    unexpected = unexpected + 1
  end
end

function done(summary, latency, requests)
  local total = 0
  for _, thread in ipairs(threads) do
    total = total + thread:get("unexpected")
  end
  io.write(string.format("unexpected replies: %d\n", total))
end
