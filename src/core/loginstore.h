#pragma once
// (filled in by the login-storage work)
